#pragma once
// A way to read a queued picture again, so that a writer need not hold every picture it has
// queued: it may drop one and read it again when its turn comes.
#include <functional>
#include <memory>

#include "image/dib.h"

// The same picture again, or null when it can no longer be had as it was (its file changed or
// went). Called from worker threads.
using PictureReload = std::function<std::shared_ptr<const Dib>()>;
