#pragma once
// The scratch directory and file helpers of the shell tests.
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

using quenbel_test::read_text;
using quenbel_test::ScratchDir;
using quenbel_test::write_bytes;
