// Placeholder: replaced by the real implementation.
#include "support/real_engine.h"
