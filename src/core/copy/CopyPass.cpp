// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyPass.h"

#include <utility>

#include "core/copy/CopyPipeline.h"

namespace vek {

// Hands the inputs, descriptors included, to a pipeline that lives for this call.
CopyPassResult copyPass(CopyPassInputs inputs) { return CopyPipeline(std::move(inputs)).run(); }

}  // namespace vek
