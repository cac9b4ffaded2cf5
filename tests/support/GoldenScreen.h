// Golden transcripts of the 80 x 25 screen: the screen model written as
// text (the cursor and colours in force, the waits, then the characters and,
// cell for cell beneath them, the attributes) and compared byte for byte
// with a committed file. A mismatch is told cell by cell, row and column,
// so that a changed screen reads as what changed rather than as two blobs.
//
// NATALIX_UPDATE_GOLDEN=1 in the environment rewrites the files from what
// the tests draw instead of comparing (then review the diff before a commit).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Console.h"

namespace testsupport {

// The golden text of `screen` after the screen waits `waits`, headed by
// `name`. Characters are code page 437 shown as UTF-8; each attribute is one
// letter, with '.' for light grey on black (0x07) and a legend naming the
// attribute byte of every other letter.
std::string GoldenText(const std::string& name, const host::ScreenModel& screen,
                       const std::vector<int>& waits);

// What differs between two golden texts, readably: the header lines that
// differ, then each differing cell (row, column, expected and got character
// and attribute), the first 40 of them. Empty when the texts are the same.
std::string GoldenDifferences(const std::string& expected, const std::string& actual);

// `actual` (a GoldenText) against the file at `path`; with
// NATALIX_UPDATE_GOLDEN=1 the file is written instead and the check passes.
::testing::AssertionResult MatchesGoldenFile(const std::string& path, const std::string& actual);

}  // namespace testsupport
