#pragma once

// The processors this process may run on (its affinity mask, which taskset sets), at least 1.
int usable_cores();
