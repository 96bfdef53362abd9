/*
 * Pins the whole JSON text of two hand-filled reports, so a changed key order, spacing or number
 * format fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "vumo/json.h"
#include "vumo_host/run.h"

namespace {

TEST(ReportJson, FieldsInOrderNumbersInFull) {
  vumo_host::RunReport report;
  report.ok = false;
  report.message = "x\"y";
  report.calls = 12;
  // 18446744073709551615 is 2^64 - 1: printed through a double it would round to
  // 18446744073709551616.
  report.counters = {-5, 18446744073709551615ULL, 0, 123, 64};
  EXPECT_EQ(vumo_host::report_json(report),
            R"({"outcome": "error", "message": "x\"y", "calls": 12, "fuel_remaining": -5, )"
            R"("runtime_signature": 18446744073709551615, "curr_memory_usage": 0, )"
            R"("total_memory_usage": 123, "max_memory_usage": 64})");

  // Leaves ok, message and counters untouched, so their defaults must print as "ok", null and
  // zeros.
  vumo_host::RunReport success;
  success.calls = 1;
  EXPECT_EQ(vumo_host::report_json(success),
            R"({"outcome": "ok", "message": null, "calls": 1, "fuel_remaining": 0, )"
            R"("runtime_signature": 0, "curr_memory_usage": 0, "total_memory_usage": 0, )"
            R"("max_memory_usage": 0})");
}

}  // namespace
