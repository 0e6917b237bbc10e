// vorla-host info end to end: the module's path, name, key check and
// functions, in words and in JSON.
#include "host_support.h"

namespace {

TEST(Info, ListsTheBuiltModule) {
  run_result r = host({"info"});  // the default: the module beside the tool
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              "module     " + module_file(),
                              "name       VORLA",
                              "functions  3",
                              "key check  " + built_key_check(),
                              VORLA_DEVELOPMENT_PAIR
                                  ? "key        development key: the published pair, anyone can read its tokens"
                                  : "key        its own, not the development pair",
                              "",
                              "function  arguments  type  table pointer",
                              "encode    1          AA    the export encode",
                              "decode    1          AA    the export decode",
                              "test      2          AA    the export test",
                          }));
}

TEST(Info, JsonGivesTheSame) {
  run_result r = host({"info", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string path;
  for (char c : module_file()) path += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(r.out, "{\"path\":\"" + path +
                       "\",\"name\":\"VORLA\",\"functions\":["
                       "{\"name\":\"encode\",\"argument_count\":1,\"type_string\":\"AA\"},"
                       "{\"name\":\"decode\",\"argument_count\":1,\"type_string\":\"AA\"},"
                       "{\"name\":\"test\",\"argument_count\":2,\"type_string\":\"AA\"}],"
                       "\"key_check\":\"" + built_key_check() + "\",\"development_key\":" +
                       (VORLA_DEVELOPMENT_PAIR ? "true" : "false") + ",\"problems\":[]}\n");
  run_result broken = host({"info", "--json", "--module", fixture("unexpected")});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("\"name\":\"OTHER\""), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("\"key_check\":null,\"development_key\":null"), std::string::npos)
      << broken.out;
  EXPECT_NE(broken.out.find("\"problems\":[\"leading byte 3 is 7, not zero\","), std::string::npos)
      << broken.out;
  // A path in UTF-8 is the same path to a JSON reader.
  scratch_folder folder{temporary_path("\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string copy = folder.add(std::string("Vorla") + module_suffix, read_file(module_file()));
  run_result named = host({"info", "--json", "--module", copy});
  EXPECT_EQ(named.status, 0) << named.err;
  std::string json_path;
  for (char c : copy) json_path += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(named.out.rfind("{\"path\":\"" + json_path + "\",", 0), 0u) << named.out;
}

}  // namespace
