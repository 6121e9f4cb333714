#pragma once

#include <QString>
#include <gtest/gtest.h>

// Locks the default collection of the test session's Secret Service, so that the store refuses keys as a
// user's locked keyring does, and unlocks it again when the scope ends. The unlock uses the password that
// scripts/with-keyring gives the keyring it makes (a locked keyring would otherwise ask for it in a window).
class LockedKeyring {
public:
    LockedKeyring();
    ~LockedKeyring();
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

    // Whether the lock took; a failure says why.
    [[nodiscard]] ::testing::AssertionResult locked() const;

private:
    QString m_collection;
    QString m_problem;
};
