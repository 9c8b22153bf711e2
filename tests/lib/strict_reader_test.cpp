/*
 * Pins how a table of fields (a Record) drives two readers: read_file, which takes raw text and
 * adds a line and column to its errors, and read_ipc, which takes a value already parsed. Both
 * accept a record as an object or as an array of its fields in order, and give back one written
 * form with the fields in table order. Tests that feed one text to both readers parse it first for
 * read_ipc, and strip the position from the file's message before comparing. Syntax, positions and
 * the nesting limit are tested on read_file alone.
 */
#include "lib/strict_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

using namespace zv::strict;

// The tables are function-local statics, built at first use: sample() calls inner() and color()
// while it builds its own, so those are complete before it and outlive it.
const Enum& color() {
  static const Enum e{"Color", {"red", "dark_blue"}};
  return e;
}

// An optional field that is absent is written as null: {"a":1} comes out as {"a":1,"b":null}.
const Record& inner() {
  static const Record r{"Inner", {required("a", u8()), optional("b", string())}};
  return r;
}

// A small record with every kind and type, defaulted fields at the end as the
// array form requires.
const Record& sample() {
  // The order of the fields is part of the format: it is the order of the array form, of the
  // written form, and of the search for a missing field. Adding a field here also changes the "8
  // elements" in the messages below.
  static const Record r{"Sample",
                        {
                            required("name", string()),
                            required("count", u32()),
                            optional("delta", i64()),
                            required("inner", record(inner())),
                            required("color", unit_enum(color())),
                            defaulted("flag", boolean(), true),
                            defaulted("tags", string_list(), Json::array({"global"})),
                            defaulted("width", nullable(i32()), nullptr),
                        }};
  return r;
}

// Every field in table order and without spaces, so that reading and dumping it gives the same
// text. It is 108 characters long, and the columns expected after it in FileSyntaxAndPositions
// rest on that length.
constexpr const char* kFull =
    R"({"name":"n","count":1,"delta":null,"inner":{"a":1,"b":null},"color":"red","flag":false,"tags":[],"width":-4})";

// Searches from the end, so that only the position the reader added last is cut off. A message
// without one comes back unchanged.
std::string strip_position(const std::string& msg) {
  auto at = msg.rfind(" at line ");
  return at == std::string::npos ? msg : msg.substr(0, at);
}

// Three spellings of one record: an object with unknown keys ("Name" differs from "name" by its
// capital), an array that stops before the three defaulted fields, and an array with white space,
// an object inside it and the enum as a map with a null value. All must give the same text, with
// delta as null and the defaults filled in.
TEST(StrictReader, ReadsBothFormsIntoTheWrittenForm) {
  const std::string written =
      R"({"name":"n","count":1,"delta":null,"inner":{"a":1,"b":null},"color":"red","flag":true,"tags":["global"],"width":null})";
  for (std::string text : {
           std::string(R"({"name":"n","count":1,"inner":{"a":1},"color":"red","Name":5,"x":[[{}]]})"),
           std::string(R"(["n",1,null,[1,null],"red"])"),
           std::string(" \t\r\n[\"n\",1,null,{\"a\":1},{\"red\":null}]\n"),
       }) {
    auto f = read_file(sample(), text);
    ASSERT_TRUE(f) << text << ": " << f.error();
    EXPECT_EQ(f->dump(), written) << text;
    auto i = read_ipc(sample(), Json::parse(text));
    ASSERT_TRUE(i) << text << ": " << i.error();
    EXPECT_EQ(i->dump(), written) << text;
  }
  // With every field given, the values read must win over the defaults: flag stays false and tags
  // stays empty.
  auto full = read_file(sample(), kFull);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->dump(), kFull);
}

// A list of records: every item in either form comes out in the written
// form, and the first bad item stops the read with the item's own message.
TEST(StrictReader, RecordListsReadEachItemAsTheRecord) {
  // The default stands in only for an absent key: {} gives an empty list, while null is an error.
  static const Record holder{"Holder", {defaulted("items", record_list(inner()), Json::array())}};
  struct Case {
    const char* text;
    // The unknown key "c" of the third item is dropped in the written form, as it is for a record
    // on its own.
    const char* written;  // null: fails with `message`
    const char* message;
  } cases[] = {
      {R"({})", R"({"items":[]})", nullptr},
      {R"({"items":[{"a":1},[2,"x"],{"a":3,"b":null,"c":0}]})",
       R"({"items":[{"a":1,"b":null},{"a":2,"b":"x"},{"a":3,"b":null}]})", nullptr},
      {R"({"items":[{"a":1},{}]})", nullptr, "missing field `a`"},
      {R"({"items":[{"a":300}]})", nullptr, "invalid value: integer `300`, expected u8"},
      {R"({"items":{"a":1}})", nullptr, "invalid type: map, expected a sequence"},
      {R"({"items":[5]})", nullptr, "invalid type: integer `5`, expected struct Inner"},
      {R"({"items":null})", nullptr, "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto f = read_file(holder, c.text);
    auto i = read_ipc(holder, Json::parse(c.text));
    if (c.written) {
      ASSERT_TRUE(f) << c.text << ": " << f.error();
      ASSERT_TRUE(i) << c.text << ": " << i.error();
      EXPECT_EQ(f->dump(), c.written);
      EXPECT_EQ(i->dump(), c.written);
    } else {
      ASSERT_FALSE(f) << c.text;
      ASSERT_FALSE(i) << c.text;
      EXPECT_EQ(strip_position(f.error()), c.message);
      EXPECT_EQ(i.error(), c.message);
    }
  }
}

// Messages both readers give for the same value (the file adds a position).
TEST(StrictReader, MessagesOfBothReaders) {
  // A number of the wrong kind is an "invalid type", while an integer outside the range is an
  // "invalid value": 4294967296 is one more than a u32 holds. In the array form an optional field
  // must still be present, so [1] is too short for Inner although {"a":1} is enough; only
  // defaulted fields may be left off the end. The length messages name the full count of fields, 8
  // for Sample, even though 5 items would do.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"name":"n","Count":1})", "missing field `count`"},
      {R"({"count":1,"color":"red"})", "missing field `name`"},
      {R"({"name":"n","count":1,"inner":{}})", "missing field `a`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"name":[]})", "invalid type: sequence, expected a string"},
      {R"({"name":{}})", "invalid type: map, expected a string"},
      {R"({"count":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"count":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"count":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"delta":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"delta":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"width":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"inner":{"a":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"inner":"x"})", "invalid type: string \"x\", expected struct Inner"},
      {R"({"flag":null})", "invalid type: null, expected a boolean"},
      {R"({"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"color":"Red"})", "unknown variant `Red`, expected one of `red`, `dark_blue`"},
      {R"({"color":{"blue":null}})", "unknown variant `blue`, expected one of `red`, `dark_blue`"},
      {R"({"color":{"red":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"color":{}})", "invalid value: map, expected map with a single key"},
      {R"({"color":null})", "invalid type: null, expected string or map"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"([])", "invalid length 0, expected struct Sample with 8 elements"},
      {R"(["n",1,null,[1,null]])", "invalid length 4, expected struct Sample with 8 elements"},
      {R"(["n",1,null,[1]])", "invalid length 1, expected struct Inner with 2 elements"},
      // A bad value is reported before a missing key.
      {R"({"count":"x"})", "invalid type: string \"x\", expected u32"},
  };
  for (const auto& c : cases) {
    auto f = read_file(sample(), c.text);
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(strip_position(f.error()), c.message) << c.text;
    EXPECT_NE(f.error().find(" at line 1 column "), std::string::npos) << f.error();
    auto i = read_ipc(sample(), Json::parse(c.text));
    ASSERT_FALSE(i) << c.text;
    EXPECT_EQ(i.error(), c.message) << c.text;
  }
}

// Where the readers differ: order of visiting, repeated keys, long arrays.
TEST(StrictReader, FileAndIpcDifferences) {
  // The file reader reports the first fault in the order of the text, so count comes before color.
  // Over IPC color is reported first, as in the alphabetical order of the keys. A repeated key
  // stops the file reader but not the IPC one, since parsing has already reduced it to one value.
  struct Case {
    const char* text;
    const char* file;
    const char* ipc;  // nullptr: reads fine
  } cases[] = {
      {R"({"name":"a","count":1,"name":"a","inner":[1,null],"color":"red"})", "duplicate field `name`", nullptr},
      {R"({"name":"n","count":"x","color":5})", "invalid type: string \"x\", expected u32",
       "invalid type: integer `5`, expected string or map"},
      {R"(["n",1,null,[1,null],"red",true,[],null,0])", "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {R"({"name":"n","count":1,"inner":[1,null,2],"color":"red"})", "trailing characters",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto f = read_file(sample(), c.text);
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(strip_position(f.error()), c.file) << c.text;
    auto i = read_ipc(sample(), Json::parse(c.text));
    if (c.ipc) {
      ASSERT_FALSE(i) << c.text;
      EXPECT_EQ(i.error(), c.ipc) << c.text;
    } else {
      ASSERT_TRUE(i) << i.error();
    }
  }
  // Over IPC the last of repeated keys wins.
  auto last = read_ipc(sample(), Json::parse(R"({"name":"a","count":1,"name":"b","inner":[1,null],"color":"red"})"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->at("name"), "b");
}

TEST(StrictReader, FileSyntaxAndPositions) {
  struct Case {
    // A std::string and not a pointer, because some of the texts are put together from kFull.
    std::string text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {std::string(kFull) + "\n", nullptr},
      {std::string(kFull) + " x", "trailing characters at line 1 column 110"},
      {std::string(kFull) + "{}", "trailing characters at line 1 column 109"},
      {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      {"{\n  \"name\": \"n\"\n}", "missing field `count` at line 3 column 1"},
      {"{\"name\" 1}", "expected `:` at line 1 column 9"},
      {"{\"name\":\"n\" \"count\":1}", "expected `,` or `}` at line 1 column 13"},
      {"{\"name\":\"n\",}", "trailing comma at line 1 column 13"},
      {"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"name\":\"\\q\"}", "invalid escape at line 1 column 11"},
      {"{\"name\":\"n\",\"count\":01}", "invalid number at line 1 column 22"},
      {"{\"name\":\"n\",\"count\":nul}", "expected ident at line 1 column 24"},
      {"{\"name\":\"n\"", "EOF while parsing an object at line 1 column 11"},
      {"{\"x\":[1,2", "EOF while parsing a list at line 1 column 9"},
      // A value under a key the record does not name must still be a number a double holds.
      {"{\"x\":1e400}", "number out of range at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto f = read_file(sample(), c.text);
    if (!c.message) {
      EXPECT_TRUE(f) << c.text;
      continue;
    }
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(f.error(), c.message) << c.text;
  }
  // Escapes decode, including a surrogate pair.
  auto esc = read_file(sample(), R"({"name":"\u00e9\ud83d\ude00\"\n","count":1,"inner":[1,null],"color":"dark_blue"})");
  ASSERT_TRUE(esc) << esc.error();
  // The surrogate pair d83d de00 joins into the one character U+1F600, which is four bytes in
  // UTF-8, and not two encoded halves.
  EXPECT_EQ(esc->at("name"), "\xC3\xA9\xF0\x9F\x98\x80\"\n");
}

// Values under an unknown key are dropped, but their depth still counts. nested(127) is the record
// plus 126 arrays and reads; nested(128) has one array more and fails.
TEST(StrictReader, NestingLimitCountsSkippedValues) {
  auto nested = [](int levels) {
    // The record is level 1; an unknown key holds the rest.
    std::string s = "{\"x\":";
    for (int i = 1; i < levels; ++i) s += "[";
    for (int i = 1; i < levels; ++i) s += "]";
    // The required fields follow the nested value, so the record is complete and the depth alone
    // decides whether the read succeeds.
    return s + ",\"name\":\"n\",\"count\":1,\"inner\":[1,null],\"color\":\"red\"}";
  };
  EXPECT_TRUE(read_file(sample(), nested(127)));
  auto deep = read_file(sample(), nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(strip_position(deep.error()), "recursion limit exceeded");
}

}  // namespace
}  // namespace zv
