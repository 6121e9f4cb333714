#pragma once

#include "launch/launch_test_support.h"
#include "services/key_request_service.h"
#include "support/fake_hosting_service.h"
#include "support/temp_home.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

// A fake service on HTTPS, a temporary home and a KeyRequestService whose polls and pauses are short enough
// for tests (the key request keeps a generous limit: this machine may be slow).
class KeyRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FakeHostingService::trustInProcess(); }

    void SetUp() override {
        server = std::make_unique<FakeHostingService>();
        keyRequests = std::make_unique<KeyRequestService>();
        keyRequests->setLimits({.request = 20s, .poll = 20s, .retryDelay = 20ms, .pollAttempts = 30});
    }
    void TearDown() override {
        keyRequests.reset();
        server.reset();
    }

    void setLimits(std::chrono::milliseconds request, std::chrono::milliseconds poll,
                   std::chrono::milliseconds retryDelay) {
        keyRequests->setLimits(
            {.request = request, .poll = poll, .retryDelay = retryDelay, .pollAttempts = 30});
    }

    TempHome home;
    std::unique_ptr<FakeHostingService> server;
    std::unique_ptr<KeyRequestService> keyRequests;
};
