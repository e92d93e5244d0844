// Error locations and the one routine that turns them into traceback entries.
#pragma once

#include "../host/python.h"

// Adds one entry for the failure just raised to the pending exception's traceback.
RI_COLD static void add_traceback_entry(const char *function_name, int build_line, int source_line,
                                        const char *file_name) noexcept;
