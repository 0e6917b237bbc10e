// vorla-host encode, decode and verify: one call of the module per text or
// token, from the arguments or standard input.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "binding.h"
#include "commands.h"
#include "plugin/bind.h"
#include "prompt.h"
#include "text_forms.h"
#include "verify.h"

namespace {

void null_block(const char* name) {
  complain(std::string(name) + " returned a null pointer: the module's heap could not supply a block");
}

std::string place_text(const place& p) {
  if (!p.standard_input) return "argument " + std::to_string(p.number);
  return std::string("standard input, ") + (p.zero_terminated ? "record " : "line ") +
         std::to_string(p.number);
}

static_assert(exit_done == 0, "stream_records goes on while an item returns 0");

// item_handler takes one input, zero-terminated, writable, of length bytes,
// and returns exit_done to go on or the status to stop with.
typedef int (*item_handler)(void* context, char* input, size_t length, const place& where);

// each_input hands item every operand, and every record of standard input
// in place of "-" or, when there are no operands, where input is not typed.
// item is a template argument, so that it is called directly in the loop
// over the records.
template <item_handler item>
int each_input(const char* command, const char* what, const std::vector<std::string>& operands,
               size_t literal_from, bool zero_terminated, void* context, output* out) {
  std::vector<std::string> inputs = operands;
  if (inputs.empty()) {
    if (input_is_terminal()) {
      complain(std::string(command) + ": no " + what + " given; '-' reads them from standard input");
      return exit_error;
    }
    inputs.push_back("-");
  }
  for (size_t i = 0; i < inputs.size(); i++) {
    std::string& input = inputs[i];
    if (input == "-" && i < literal_from) {
      int status = exit_done;
      std::string fault;
      auto each = [context](char* record, size_t length, const place& where) {
        return item(context, record, length, where);
      };
      stream_result r = stream_records(each, out, zero_terminated, &status, &fault);
      if (r == stream_stopped) return status;
      if (r == stream_failed) {
        out_flush(out);
        complain(std::string(command) + ": " + fault);
        return exit_error;
      }
    } else {
      int status = item(context, &input[0], input.size(), place{false, zero_terminated, i + 1});
      if (status != exit_done) return status;
    }
  }
  return exit_done;
}

struct codec_run {
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  vorla_free_fn release;
  const host_options* options;
  output* out;
  uint64_t valid;
  uint64_t invalid;
  std::string text;    // scratch: a text read from its form
  std::string record;  // scratch: one record of output
};

// input_error reports input that is not in the form the command reads.
int input_error(codec_run* run, const char* command, const place& where, const std::string& why) {
  out_flush(run->out);
  complain(std::string(command) + ": " + place_text(where) + ": " + why);
  return exit_error;
}

// Kept out of the item handlers, whose every call would otherwise pay for
// the strings of a path taken rarely.
#if defined(_MSC_VER)
#define HOST_NOINLINE __declspec(noinline)
#else
#define HOST_NOINLINE __attribute__((noinline))
#endif

// text_from_form reads the text of an input in the --escaped or --hex form
// into run->text; on a fault it reports and returns false.
HOST_NOINLINE bool text_from_form(codec_run* run, const char* input, size_t length, const place& where) {
  std::string why;
  bool read = run->options->escaped ? read_escaped(input, length, &run->text, &why)
                                    : read_hex_text(input, length, &run->text, &why);
  if (!read) input_error(run, "encode", where, why);
  return read;
}

// too_long refuses a text that encode would cut: a secret stored cut is lost.
HOST_NOINLINE int too_long(codec_run* run, const place& where, size_t length) {
  return input_error(run, "encode", where,
                     std::to_string(length) + " bytes, more than the " + std::to_string(text_limit) +
                         " a token holds; --cut takes the first " + std::to_string(text_limit));
}

int encode_one(void* context, char* input, size_t length, const place& where) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return exit_error;  // no one reads the results any more
  const char* text = input;
  if (run->options->escaped || run->options->hex) {
    if (!text_from_form(run, input, length, where)) return exit_error;
    text = run->text.c_str();
    length = run->text.size();
  }
  if (length > text_limit && !run->options->cut) return too_long(run, where, length);
  char* token = run->encode(text);
  if (token == nullptr) {
    out_flush(run->out);
    null_block("encode");
    return exit_failed;
  }
  // Only up to the terminator: a module not built here may hand out a
  // shorter block.
  char* to = out_room(run->out, encode_block_size + 1);
  size_t n = bounded_length(token, encode_block_size);
  memcpy(to, token, n);
  to[n] = run->options->zero_terminated ? '\0' : '\n';
  out_used(run->out, n + 1);
  run->release(token);
  return exit_done;
}

// hex_record writes the whole text of block in hex, a record of output.
HOST_NOINLINE void hex_record(codec_run* run, const char* block) {
  std::string& record = run->record;
  record.clear();
  append_hex(&record, block, text_limit);
  out_record(run->out, record, run->options->zero_terminated);
}

int decode_one(void* context, char* token, size_t, const place&) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return exit_error;  // no one reads the results any more
  char* block = run->decode(token);
  if (block == nullptr) {
    out_flush(run->out);
    null_block("decode");
    return exit_failed;
  }
  if (run->options->hex) {
    hex_record(run, block);
  } else {
    static_assert(escaped_size_most(text_limit) + 1 <= output_room_most, "a text fits the room");
    char* to = out_room(run->out, escaped_size_most(text_limit) + 1);
    // Only up to the terminator: a module not built here may hand out a
    // shorter block.
    size_t length = bounded_length(block, text_limit), n = length;
    if (run->options->zero_terminated) {
      memcpy(to, block, length);
    } else {
      n = escape_into(to, block, length);
    }
    to[n] = run->options->zero_terminated ? '\0' : '\n';
    out_used(run->out, n + 1);
  }
  run->release(block);
  return exit_done;
}

int verify_one(void* context, char* token, size_t, const place& where) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return exit_error;  // no one reads the results any more
  std::string fault;
  token_verdict verdict =
      check_token(token, run->encode, run->decode, run->release, run->options->any_bytes, &run->text,
                  &fault);
  if (verdict == token_no_block) {
    out_flush(run->out);
    null_block(fault.c_str());
    return exit_failed;
  }
  if (verdict == token_valid) {
    run->valid++;
    if (!run->options->quiet) out_record(run->out, "valid", run->options->zero_terminated);
  } else {
    run->invalid++;
    if (!run->options->quiet) {
      out_record(run->out, "invalid: " + place_text(where) + ": " + fault,
                 run->options->zero_terminated);
    }
  }
  return exit_done;
}

template <item_handler item>
int run_codec(const host_options& options, const std::vector<std::string>& operands,
              const char* command, const char* what, codec_run* run, output* out) {
  bound_module module;
  if (!open_module(options, &module)) return exit_error;
  run->options = &options;
  run->out = out;
  run->release = module.release;
  bool need_encode = item != decode_one;
  bool need_decode = item != encode_one;
  std::string why;
  int status = exit_error;
  if ((!need_encode || (run->encode = codec_entry(module, "encode", &why)) != nullptr) &&
      (!need_decode || (run->decode = codec_entry(module, "decode", &why)) != nullptr)) {
    status = each_input<item>(command, what, operands, options.literal_from, options.zero_terminated,
                              run, out);
  } else {
    complain(why);
  }
  out_flush(out);
  unbind_module(&module);
  return status;
}

// encode_prompted reads one text at the terminal, twice, and prints its token.
int encode_prompted(const host_options& options, const std::vector<std::string>& texts, output* out) {
  if (!texts.empty() || options.escaped || options.hex || options.zero_terminated) {
    complain("encode: --prompt reads one text at the terminal and takes no TEXT, --escaped, --hex or -z");
    return exit_error;
  }
  std::string text, again, why;
  if (!read_secret("Text: ", &text, &why) || !read_secret("Again: ", &again, &why)) {
    complain("encode: --prompt: " + why);
    return exit_error;
  }
  if (text != again) {
    complain("encode: --prompt: the two texts differ; nothing encoded");
    return exit_error;
  }
  if (text.empty()) {
    complain("encode: --prompt: an empty text; nothing encoded");
    return exit_error;
  }
  if (text.find('\0') != std::string::npos) {
    complain("encode: --prompt: the text holds a zero byte, which would cut it short");
    return exit_error;
  }
  std::vector<std::string> one = {text};
  host_options literal = options;
  literal.prompt = false;
  literal.literal_from = 0;
  codec_run run{};
  int status = run_codec<encode_one>(literal, one, "encode", "TEXT", &run, out);
  // The text typed goes with the strings that held it.
  std::fill(text.begin(), text.end(), '\0');
  std::fill(again.begin(), again.end(), '\0');
  std::fill(one[0].begin(), one[0].end(), '\0');
  return status;
}

}  // namespace

int run_encode(const host_options& options, const std::vector<std::string>& texts, output* out) {
  if (options.prompt) return encode_prompted(options, texts, out);
  codec_run run{};
  return run_codec<encode_one>(options, texts, "encode", "TEXT", &run, out);
}

int run_decode(const host_options& options, const std::vector<std::string>& tokens, output* out) {
  codec_run run{};
  return run_codec<decode_one>(options, tokens, "decode", "TOKEN", &run, out);
}

int run_verify(const host_options& options, const std::vector<std::string>& tokens, output* out) {
  codec_run run{};
  int status = run_codec<verify_one>(options, tokens, "verify", "TOKEN", &run, out);
  if (run.encode != nullptr && run.decode != nullptr) {
    complain("verify: " + std::to_string(run.valid) + " valid, " + std::to_string(run.invalid) +
             " invalid");
  }
  return status == exit_done && run.invalid > 0 ? exit_failed : status;
}

