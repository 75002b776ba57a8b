// Checks that several test files make of what a run left behind.
#ifndef VOCOUT_TEST_CHECKS_H
#define VOCOUT_TEST_CHECKS_H

#include <gtest/gtest.h>

#include <string>

#include "records.h"

// vocout.csv after a run that was cut short: the list's own lines, from
// the first, and only whole ones. (Compared without printing them: the
// lists here are megabytes long.)
inline void expect_whole_lines_of(const std::string &csv, const std::string &want) {
    ASSERT_LE(csv.size(), want.size());
    EXPECT_TRUE(csv == want.substr(0, csv.size())) << "the lines are not the list's";
    EXPECT_TRUE(whole_lines(csv)) << "a line was cut at byte " << csv.size();
}

// Two files' bytes the same: where they are not, their sizes and where they
// first differ, with a few bytes around it, but never the whole of them.
// (GoogleTest's own message for two strings of many lines is a diff of
// their lines, which for two lists of megabytes that differ in every
// line takes more memory than a small machine has.)
inline ::testing::AssertionResult same_bytes(const std::string &got, const std::string &want) {
    if (got == want)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    return ::testing::AssertionFailure()
           << got.size() << " bytes where " << want.size() << " were wanted, first differing at "
           << at << ":\n  got:  " << ::testing::PrintToString(got.substr(from, 80))
           << "\n  want: " << ::testing::PrintToString(want.substr(from, 80));
}

// A text that must hold another: both are printed where it does not.
inline void expect_holds(const std::string &text, const std::string &needle) {
    EXPECT_NE(text.find(needle), std::string::npos) << "\"" << needle << "\" is not in:\n" << text;
}

#endif
