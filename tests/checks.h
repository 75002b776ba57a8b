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

// A text that must hold another: both are printed where it does not.
inline void expect_holds(const std::string &text, const std::string &needle) {
    EXPECT_NE(text.find(needle), std::string::npos) << "\"" << needle << "\" is not in:\n" << text;
}

#endif
