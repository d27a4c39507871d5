// SPDX-License-Identifier: MIT
// The hidden Test command.
#pragma once

namespace kestrove {

class MainWindowOps;

// Loads the path field's file and logs its size and identity.
void RunImageTest(MainWindowOps& window);

}  // namespace kestrove
