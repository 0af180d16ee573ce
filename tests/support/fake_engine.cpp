// Placeholder: replaced by the real implementation.
#include "support/fake_engine.h"
