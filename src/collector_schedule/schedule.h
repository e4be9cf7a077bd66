#pragma once

// The collector's per-player schedule: its file, the slot rule, the evaluation and the back-off.
namespace quorvane::collector_schedule {}
