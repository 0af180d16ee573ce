// The unit tests' settings: the fake engine of each test process.

#include "support/test_settings.h"

namespace {
const bool kSettingsUsed = vaztest::use_settings(vaztest::unit_settings);
}  // namespace
