// How a game's texts take the values the installer fills in: in order, by number or by name,
// each at most once, and nothing else formatted.
#include "payload/profile_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "payload/game_profile_format.h"

namespace {

const char* const kDiskSpace[] = {"120", "D:\\Games\\Kesh"};

TEST(ProfileText, ATextTakesItsValuesInOrderByNumberOrByName) {
    const se::TextValues values = se::ProfileTextValues(se::kTextNoDiskSpace);
    const struct {
        const char* text;
        const char* filled;
    } cases[] = {
        {"%lu MB free on %s", "120 MB free on D:\\Games\\Kesh"},
        {"%2$s needs %1$lu MB", "D:\\Games\\Kesh needs 120 MB"},
        {"%{folder}: %{megabytes} MB", "D:\\Games\\Kesh: 120 MB"},
        {"%{folder}: %1$lu MB", "D:\\Games\\Kesh: 120 MB"},  // number and name together
        {"only %2$s", "only D:\\Games\\Kesh"},               // a value left out
        {"100%% of %{megabytes} MB, not %%{folder}", "100% of 120 MB, not %{folder}"},
        // Korean, as code page 949 bytes: "the disk of %2$s needs %1$lu MB free".
        {"%2$s \xB5\xF0\xBD\xBA\xC5\xA9\xBF\xA1 %1$lu MB",
         "D:\\Games\\Kesh \xB5\xF0\xBD\xBA\xC5\xA9\xBF\xA1 120 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(se::TextProblem(c.text, values), "");
        char out[200];
        ASSERT_TRUE(se::FillText(out, sizeof out, c.text, values, kDiskSpace));
        EXPECT_STREQ(out, c.filled);
    }
}

TEST(ProfileText, AnythingElseFormattedIsRefusedAndNeverFilledIn) {
    const se::TextValues values = se::ProfileTextValues(se::kTextNoDiskSpace);
    for (const char* text : {
             "%s on %lu",            // in order, but not the default's order
             "%lu MB",               // in order, one left out
             "%lu MB on %s and %s",  // one more
             "%2$s and %2$s",        // a value twice, by number
             "%{folder} %2$s",       // twice, by name and number
             "%2$lu on %1$s",        // a number written as another conversion
             "%3$s",                 // no third value
             "%0$s",
             "%{size}",      // no such number or name
             "%lu on %2$s",  // in order and by number in one text
             "%n",
             "%1$n",
             "%x %s",  // other conversions
             "%{folder",
             "%{} %lu %s",  // a name never closed, an empty one
             "%99999999999999999999$s",
             "100% sure %lu %s",
         }) {
        SCOPED_TRACE(text);
        EXPECT_NE(se::TextProblem(text, values), "");
        char out[200] = "untouched";
        EXPECT_FALSE(se::FillText(out, sizeof out, text, values, kDiskSpace));
        EXPECT_STREQ(out, "");
    }
    // What a patch team reads names every way.
    EXPECT_EQ(se::TextProblem("%s", values),
              "must hold %lu and %s, in that order, or take them by number (%1$lu or %2$s) or name "
              "(%{megabytes} or %{folder}) in any order, each at most once, and no other % (%% "
              "for a percent sign)");
    // A text the program shows as it is may hold any percent sign.
    EXPECT_EQ(se::TextProblem("100% %s %{file}", se::ProfileTextValues(se::kTextCompleted)), "");
}

TEST(ProfileText, AFilledTextThatDoesNotFitIsCutAndSaysSo) {
    const se::TextValues values = se::ProfileTextValues(se::kTextNoDiskSpace);
    char out[12];
    EXPECT_FALSE(se::FillText(out, sizeof out, "%2$s: %1$lu", values, kDiskSpace));
    EXPECT_LT(std::strlen(out), sizeof out);
    char exact[std::char_traits<char>::length("120:D:\\Games\\Kesh") + 1];
    EXPECT_TRUE(se::FillText(exact, sizeof exact, "%lu:%s", values, kDiskSpace));
    EXPECT_STREQ(exact, "120:D:\\Games\\Kesh");
}

// The installer's own check of an exe's values refuses the same texts.
TEST(ProfileText, TheValuesCheckTakesTextsInAnyOrder) {
    const char* values[se::kProfileFieldCount];
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        values[f] = se::DefaultProfileValue(static_cast<se::ProfileField>(f));
    }
    values[se::kTextOtherName] = "%{game_file}: %{file}";
    values[se::kTextNoDiskSpace] = "%2$s %1$lu";
    EXPECT_EQ(se::CheckGameProfileValues(values), se::kProfileFieldCount);
    values[se::kTextOtherName] = "%2$s %2$s";
    EXPECT_EQ(se::CheckGameProfileValues(values), se::kTextOtherName);
}

}  // namespace
