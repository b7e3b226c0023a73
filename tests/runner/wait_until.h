#pragma once

// The runner tests wait with the shared helper (support/run_task.h: `waitUntil`).
#include "support/run_task.h"
