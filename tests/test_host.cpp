// The built module as a host sees it: loaded at run time, bound through
// MAGIC_BIND, its record read at the documented byte offsets for this
// pointer size, and called through the table and through its exports.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "loader.h"
#include "plugin/bind.h"
#include "token_behaviour.h"

namespace {

loaded_module module_under_test;
std::string module_path;

constexpr size_t P = sizeof(void*);

// Raw reads: the layout is taken from the documented offsets, not from
// bind.h, so a change of the structs there cannot hide a change of layout.
const uint8_t* read_ptr(const uint8_t* at) {
  const uint8_t* p;
  memcpy(&p, at, P);
  return p;
}

// The record's 16-bit fields are in the machine's own byte order, as a
// host compiled for it reads them.
uint16_t read_u16(const uint8_t* at) {
  uint16_t v;
  memcpy(&v, at, sizeof v);
  return v;
}

const uint8_t* bind_record() {
  auto bind = reinterpret_cast<vorla_bind_fn>(module_symbol(module_under_test, "MAGIC_BIND"));
  return bind ? reinterpret_cast<const uint8_t*>(bind()) : nullptr;
}

const uint8_t* table_entry(int i) {
  return read_ptr(bind_record() + 12) + static_cast<size_t>(i) * (3 * P + 2);
}

void* table_function(int i) {
  void* fn;
  memcpy(&fn, table_entry(i) + P, P);
  return fn;
}

TEST(HostBinding, RecordLayout) {
  const uint8_t* record = bind_record();
  ASSERT_NE(record, nullptr) << "no MAGIC_BIND in " << module_path;
  EXPECT_EQ(record, bind_record()) << "every call returns the same record";
  for (int i = 0; i < 10; i++) EXPECT_EQ(record[i], 0) << "leading byte " << i;
  EXPECT_EQ(read_u16(record + 10), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(read_ptr(record + 12 + P)), "VORLA");
  const size_t record_size = 12 + 2 * P;
  for (size_t i = 0; i < 16; i++) EXPECT_EQ(record[record_size + i], 0) << "byte " << i << " after the record";
}

TEST(HostBinding, FunctionTable) {
  struct {
    const char* name;
    uint16_t argument_count;
    unsigned ordinal;
  } expected[] = {{"encode", 1, 3}, {"decode", 1, 2}, {"test", 2, 4}};
  const uint8_t* shared_type = read_ptr(table_entry(0) + 2 * P + 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(shared_type), "AA");
  for (int i = 0; i < 3; i++) {
    const uint8_t* e = table_entry(i);
    const auto& x = expected[i];
    EXPECT_STREQ(reinterpret_cast<const char*>(read_ptr(e)), x.name) << "entry " << i;
    EXPECT_EQ(read_u16(e + 2 * P), x.argument_count) << x.name;
    EXPECT_EQ(read_ptr(e + 2 * P + 2), shared_type) << x.name << " shares the one type string";
    void* by_name = module_symbol(module_under_test, x.name);
    EXPECT_NE(by_name, nullptr) << x.name << " is exported";
    EXPECT_EQ(table_function(i), by_name) << x.name << ": table and export are the same code";
#if defined(_WIN32)
    EXPECT_EQ(module_ordinal(module_under_test, x.ordinal), by_name) << x.name << " ordinal";
#endif
  }
  void* release = module_symbol(module_under_test, "vorla_free");
  EXPECT_NE(release, nullptr) << "vorla_free is exported, outside the table";
#if defined(_WIN32)
  EXPECT_EQ(module_ordinal(module_under_test, 1), module_symbol(module_under_test, "MAGIC_BIND"));
  EXPECT_EQ(module_ordinal(module_under_test, 5), release) << "vorla_free is ordinal 5";
  EXPECT_EQ(module_ordinal(module_under_test, 6), nullptr) << "no sixth export";
#endif
  for (const char* hidden : {"DllMain", "token_alloc", "token_free", "b64_value"}) {
    EXPECT_EQ(module_symbol(module_under_test, hidden), nullptr) << "only the five are exported";
  }
}

#if defined(_WIN32)
// A module with the development pair says so in the properties
// Windows shows; one with its own key says nothing of the kind.
TEST(HostBinding, VersionResourceNamesADevelopmentKey) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(module_path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << module_path;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(module_path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  char* special = nullptr;
  bool has_special = VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\SpecialBuild",
                                    reinterpret_cast<void**>(&special), &length) &&
                     length > 0;
#if VORLA_DEVELOPMENT_PAIR
  EXPECT_TRUE(fixed->dwFileFlags & VS_FF_SPECIALBUILD);
  ASSERT_TRUE(has_special);
  EXPECT_STREQ(special, "development key: the published pair, anyone can read its tokens");
#else
  EXPECT_FALSE(fixed->dwFileFlags & VS_FF_SPECIALBUILD);
  EXPECT_FALSE(has_special);
#endif
}
#endif

TEST(HostCalls, ReleaseTakesBlocksAndNull) {
  auto release = reinterpret_cast<vorla_free_fn>(module_symbol(module_under_test, "vorla_free"));
  ASSERT_NE(release, nullptr);
  release(nullptr);
  // Blocks of both sizes go back through it; the token suite releases all
  // its blocks the same way, under ASan and valgrind too.
  release(codec_under_test.encode("x"));
  release(codec_under_test.decode("[sx01]"));
}

TEST(HostCalls, TableAndExportsAgree) {
  auto table_encode = reinterpret_cast<vorla_codec_fn>(table_function(0));
  auto table_decode = reinterpret_cast<vorla_codec_fn>(table_function(1));
  auto export_encode = reinterpret_cast<vorla_codec_fn>(module_symbol(module_under_test, "encode"));
  auto export_decode = reinterpret_cast<vorla_codec_fn>(module_symbol(module_under_test, "decode"));
  ASSERT_TRUE(export_encode && export_decode);
  for (const char* text : {"", "hello", "0123456789abcdef0123456789abcdef!"}) {
    std::string token = take(table_encode(text), 51);
    EXPECT_EQ(take(export_encode(text), 51), token) << text;
    EXPECT_EQ(take(table_decode(token.c_str()), 128), take(export_decode(token.c_str()), 128)) << text;
  }
}

TEST(HostCalls, TestThroughTableAndExport) {
  auto through_table = reinterpret_cast<vorla_test_fn>(table_function(2));
  auto by_name = reinterpret_cast<vorla_test_fn>(module_symbol(module_under_test, "test"));
  ASSERT_NE(by_name, nullptr);
  for (vorla_test_fn fn : {through_table, by_name}) {
    char dst[16];
    memset(dst, '#', sizeof dst);
    EXPECT_EQ(fn("copy me", dst), dst);
    EXPECT_EQ(memcmp(dst, "copy me\0#", 9), 0);
    EXPECT_EQ(fn("", dst), dst);
    EXPECT_EQ(memcmp(dst, "\0opy me", 7), 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  module_path = argc > 1 ? argv[1] : module_default_path();
  const load_result loaded = module_open(module_path, &module_under_test);
  if (loaded.status != module_loaded) {
    fprintf(stderr, "cannot load %s: %s\n", module_path.c_str(), loaded.cause.c_str());
    return 1;
  }
  if (bind_record() != nullptr) {
    codec_under_test = {reinterpret_cast<vorla_codec_fn>(table_function(0)),
                        reinterpret_cast<vorla_codec_fn>(table_function(1)),
                        reinterpret_cast<vorla_free_fn>(module_symbol(module_under_test, "vorla_free"))};
  }
  int rc = RUN_ALL_TESTS();
  module_close(&module_under_test);
  return rc;
}
