// The settings of the tests against a throwaway engine.

#include "support/test_settings.h"

namespace {
const bool kSettingsUsed = vaztest::use_settings(vaztest::engine_settings);
}  // namespace
