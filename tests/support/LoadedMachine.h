// Included ahead of every test source. A test's wait ends as soon as its condition holds; its
// bound only has to catch a hang. QtTest's own five seconds are less than a window, a download or
// a thread may take on a busy machine under a sanitizer (a picture decoded in 23 s beside eight
// busy processes), so every wait gets five minutes.
#pragma once

#include <QtTest/qtestcase.h>

constexpr int kHangMs = 300000;

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, kHangMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, kHangMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, kHangMs)
