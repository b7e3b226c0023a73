/*
 * Throws an ArgumentError and catches it as its base AppError, checking that what() gives UTF-8
 * and that the argument name is still there after a downcast.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

namespace mirvo {

TEST(Errors, MessageTravelsAsUtf8AndArgumentKeepsItsName)
{
    try {
        throw ArgumentError(QStringLiteral("Invalid Telegram challenge — ✓"), QStringLiteral("token"));
    } catch (const AppError &e) {
        EXPECT_STREQ(e.what(), "Invalid Telegram challenge — ✓");
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Telegram challenge — ✓"));
        EXPECT_EQ(dynamic_cast<const ArgumentError &>(e).name(), QStringLiteral("token"));
    }
}

} // namespace mirvo
