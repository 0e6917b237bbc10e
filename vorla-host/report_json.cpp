#include "report_json.h"


#include "messages.h"
#include "text_forms.h"

namespace {

using line_writer = void (*)(const std::string& line);

const char* kind_word(failure_kind kind) {
  switch (kind) {
    case failure_none: return "none";
    case failure_check: return "check";
    case failure_module: return "module";
    case failure_usage: return "usage";
    case failure_input: return "input";
    case failure_output: return "output";
    case failure_file: return "file";
    case failure_binding: return "binding";
    case failure_stopped: return "stopped";
  }
  return "file";
}

std::string number(uint64_t n) { return std::to_string(n); }

// The sink's context: where its lines go.
struct json_target {
  line_writer write;
};

void write_line(void* context, const std::string& line) { static_cast<json_target*>(context)->write(line + "\n"); }

void json_note(void* context, const std::string& line) {
  write_line(context, "{\"report\":\"note\",\"text\":" + json_string(line) + "}");
}

void json_at(void* context, const std::string& name, const token_place& at, const char* reason,
             const std::string& why) {
  write_line(context, "{\"report\":\"token\",\"file\":" + json_string(name) + ",\"line\":" + number(at.line) +
                          ",\"column\":" + number(at.column) + ",\"reason\":\"" + reason +
                          "\",\"why\":" + json_string(why) + "}");
}

std::string json_failure(const failure& f) {
  const failure_words& w = said_by(f);
  std::string line = "{\"report\":\"failure\",\"kind\":\"" + std::string(kind_word(f.kind)) + "\"";
  if (!w.subject.empty()) line += ",\"file\":" + json_string(w.subject);
  if (f.line != 0) line += ",\"line\":" + number(f.line) + ",\"column\":" + number(f.column);
  return line + ",\"text\":" + json_string(failure_text(f)) + "}";
}

void json_failed(void* context, const failure& f) { write_line(context, json_failure(f)); }

void json_progress(void*, const std::string&) {}

void json_tally(void* context, const std::string& name, const file_tally& t) {
  write_line(context, "{\"report\":\"file\",\"file\":" + json_string(name) + ",\"outcome\":\"" + t.outcome +
                          "\",\"" + t.done_name + "\":" + number(t.done) + ",\"left\":" + number(t.left) +
                          ",\"under_to\":" + number(t.under_to) + "}");
}

}  // namespace

std::string json_string(const std::string& bytes) {
  std::string out;
  append_json_string(&out, bytes.data(), bytes.size());
  return out;
}

report_sink json_sink(line_writer write) {
  static json_target target;
  target.write = write;
  return report_sink{&target, json_note, json_at, json_failed, json_progress, json_tally};
}

std::string json_end(int status) { return "{\"report\":\"end\",\"status\":" + number(uint64_t(status)) + "}\n"; }
