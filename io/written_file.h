// SPDX-License-Identifier: MIT
// Files the program writes (recordings, logs, the udev rule): the system's side is os/written_file.h.
#pragma once

#include "os/written_file.h"
