#pragma once
// Input synthesis on macOS through Quartz events; see MacInputSynthesis.cpp.
#include <memory>

#include "platform/IInputSynthesis.h"

namespace qln {

std::unique_ptr<IInputSynthesis> CreateMacInputSynthesis();

}  // namespace qln
