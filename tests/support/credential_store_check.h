#pragma once

#include <gtest/gtest.h>

// Whether the tests may store API keys in a real credential store: a session bus with a Secret Service that
// answers, as scripts/test (through scripts/with-keyring) provides. Without one the keys would go to the
// preferences file instead, and a test of the credential store would pass without testing it; so tests that
// store keys assert this first and fail with what to do, instead of passing by accident or hanging.
[[nodiscard]] ::testing::AssertionResult credentialStoreReady();
