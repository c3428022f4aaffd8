/*
 * Checks that render_text puts a plain string in double quotes.
 */
#include "entry.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { EXPECT_EQ(tipwell::render_text("a"), "\"a\""); }
