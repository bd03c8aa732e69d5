// arcpry -u's scan: an archive read as a shell reads a kit, from literal
// words, never run. Reports what goes wrong on the scan's streams and never
// exits.
#pragma once

#include "archive/scan_steps.h"

// Reads the archive from its first line to its end, as `sh KIT` would.
void shell_scan(Scan& scan);
