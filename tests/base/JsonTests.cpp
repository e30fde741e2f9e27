/*
 * Runs the typed readers of Json over one table of JSON texts and checks that they tell an absent
 * field from one of another kind. Each text becomes the field "v" of a small object, every reader
 * is asked for it, and most results are compared in the printed form that describe gives them. Two
 * smaller tests cover values that are no objects and the check for objects holding only strings.
 */
#include "base/Json.h"

#include <gtest/gtest.h>

namespace {

using Json::Field;
using Json::Fault;
using nlohmann::json;

// Both faults convert to a Field of any value type, so one table row can mix them with real
// values.
const auto missing = std::unexpected(Fault::missing);
const auto wrong = std::unexpected(Fault::wrongType);

// Comparing printed text makes failures readable and is stricter for numbers: -0.0 equals 0.0 as a
// double but prints with its sign. A string prints in quotes, so the text "missing" cannot pass
// for the fault.
template <typename T>
std::string describe(const Field<T>& field)
{
    if (!field)
        return field.error() == Fault::missing ? "missing" : "wrong type";
    return ::testing::PrintToString(*field);
}

// One field "v" written as the JSON text of the first column (none: the field is left out), read by every reader.
struct FieldCase {
    const char* text;
    Field<std::string> string;
    Field<bool> boolean;
    // Every numeric row has a value here, even beyond the whole-number bound: 18446744073709551615
    // is read as the nearest double, while both whole-number columns refuse it.
    Field<double> number;
    Field<std::int64_t> wholeNumber;
    Field<std::int64_t> wholeNumberAsInteger;
    // Flags instead of fields, since the nested readers return pointers into an object that is
    // parsed only inside the loop.
    bool object = false;
    bool array = false;
};

TEST(Json, EachReaderTellsMissingFromWrongType)
{
    const FieldCase cases[] = {
        {nullptr, missing, missing, missing, missing, missing},
        {"null", missing, missing, missing, missing, missing},
        {R"("x")", "x", wrong, wrong, wrong, wrong},
        {R"("")", "", wrong, wrong, wrong, wrong},
        {R"("2")", "2", wrong, wrong, wrong, wrong},
        {"true", wrong, true, wrong, wrong, wrong},
        {"false", wrong, false, wrong, wrong, wrong},
        {"0", wrong, wrong, 0.0, 0, 0},
        {"2", wrong, wrong, 2.0, 2, 2},
        {"-7", wrong, wrong, -7.0, -7, -7},
        // A page's 2 may arrive as 2.0; a stored integer format keeps refusing it.
        {"2.0", wrong, wrong, 2.0, 2, wrong},
        {"-0.0", wrong, wrong, -0.0, 0, wrong},
        {"1.5", wrong, wrong, 1.5, wrong, wrong},
        {"-1e-300", wrong, wrong, -1e-300, wrong, wrong},
        // The bound is the largest integer a double holds exactly, however it is written.
        {"9007199254740991", wrong, wrong, 9007199254740991.0, 9007199254740991, 9007199254740991},
        {"-9007199254740991", wrong, wrong, -9007199254740991.0, -9007199254740991, -9007199254740991},
        {"9007199254740991.0", wrong, wrong, 9007199254740991.0, 9007199254740991, wrong},
        {"9007199254740992", wrong, wrong, 9007199254740992.0, wrong, wrong},
        {"-9007199254740992", wrong, wrong, -9007199254740992.0, wrong, wrong},
        {"9007199254740992.0", wrong, wrong, 9007199254740992.0, wrong, wrong},
        {"9.2e18", wrong, wrong, 9.2e18, wrong, wrong},
        {"9223372036854775807", wrong, wrong, 9223372036854775807.0, wrong, wrong},
        {"-9223372036854775808", wrong, wrong, -9223372036854775808.0, wrong, wrong},
        {"18446744073709551615", wrong, wrong, 18446744073709551615.0, wrong, wrong},
        {"1e300", wrong, wrong, 1e300, wrong, wrong},
        {"{}", wrong, wrong, wrong, wrong, wrong, true, false},
        {R"({"v":1})", wrong, wrong, wrong, wrong, wrong, true, false},
        {"[]", wrong, wrong, wrong, wrong, wrong, false, true},
        {"[1]", wrong, wrong, wrong, wrong, wrong, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(left out)");
        // The text 2 becomes {"other":"x","v":2}. The second field keeps the object from being
        // empty when "v" is left out, so missing is judged by name.
        auto object = c.text ? json::parse(std::string(R"({"other":"x","v":)") + c.text + "}") : json {{"other", "x"}};
        EXPECT_EQ(describe(Json::string(object, "v")), describe(c.string));
        EXPECT_EQ(describe(Json::boolean(object, "v")), describe(c.boolean));
        EXPECT_EQ(describe(Json::number(object, "v")), describe(c.number));
        EXPECT_EQ(describe(Json::wholeNumber(object, "v")), describe(c.wholeNumber));
        // Here the way the number is written counts: 2.0 gives 2 on the line above but is the
        // wrong type here.
        EXPECT_EQ(describe(Json::wholeNumber(object, "v", Json::Written::asInteger)), describe(c.wholeNumberAsInteger));
        // The nested readers are wrong only for a present value of another kind.
        auto expectNested = [&](bool is, Field<const json*> read) {
            // An explicit null counts as absent, as it does for the other readers, so it expects
            // missing and not wrong type.
            bool present = c.text && std::string_view(c.text) != "null";
            auto fault = present ? Fault::wrongType : Fault::missing;
            // The address is compared, not the content: the reader must return the node inside the
            // object, not a copy. The pointer is therefore good only while the object lives.
            if (is)
                EXPECT_TRUE(read && *read == &object["v"]);
            else
                EXPECT_EQ(describe(read), describe(Field<int>(std::unexpected(fault))));
        };
        expectNested(c.object, Json::object(object, "v"));
        expectNested(c.array, Json::array(object, "v"));
        // A field that may be left out: only missing changes meaning.
        using OptionalText = Field<std::optional<std::string>>;
        auto optional = Json::optional(Json::string(object, "v"));
        // Three outcomes: "x" becomes an optional holding "x", null becomes an empty optional
        // without a fault, and 2 stays the wrong type.
        if (c.string)
            EXPECT_EQ(optional, OptionalText(*c.string));
        else if (c.string.error() == Fault::missing)
            EXPECT_EQ(optional, OptionalText(std::nullopt));
        else
            EXPECT_EQ(optional, OptionalText(wrong));
    }
}

// The readers report missing, not wrong type, when the value searched is itself no object. The
// array and the string containing "v" show that only a key counts, not an element or the text.
TEST(Json, WhatIsNoObjectHasNoFields)
{
    for (auto text : {"null", "[]", R"(["v"])", R"("v")", "1", "true"}) {
        SCOPED_TRACE(text);
        auto value = json::parse(text);
        EXPECT_EQ(Json::string(value, "v"), missing);
        EXPECT_EQ(Json::wholeNumber(value, "v"), missing);
        EXPECT_EQ(Json::object(value, "v"), missing);
        EXPECT_FALSE(Json::onlyStrings(value));
    }
}

// An empty object passes, having no field that breaks the rule. Null fails here, although the
// readers treat it as a field left out, and nested strings do not count.
TEST(Json, OnlyStrings)
{
    struct Case { const char* text; bool onlyStrings; };
    const Case cases[] = {
        {"{}", true},
        {R"({"id":"x","action":""})", true},
        {R"({"id":"x","action":null})", false},
        {R"({"id":"x","action":1})", false},
        {R"({"id":"x","action":["a"]})", false},
        {R"({"id":{"a":"b"}})", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Json::onlyStrings(json::parse(c.text)), c.onlyStrings);
    }
}

}
