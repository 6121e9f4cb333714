#pragma once

#include "support/release_host.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

// Base of the end-to-end suites: one temporary home and one release host serving the real runtime for the
// whole suite (the archive is large, so it is built, served and installed once).
class RealBunSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new TempHome;
        host = new ReleaseHost;
        host->serveArchive(ReleaseHost::realBunArchive());
    }
    static void TearDownTestSuite() {
        delete host;
        delete home;
        host = nullptr;
        home = nullptr;
    }

    static inline TempHome* home = nullptr;
    static inline ReleaseHost* host = nullptr;
};
