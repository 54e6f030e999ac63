// How a stroke ends and how it turns a corner, numbered as the platform
// numbers them (its defaults: butt ends, mitred corners).
#pragma once

namespace cg {

enum class LineCap { Butt = 0, Round, Square };
enum class LineJoin { Miter = 0, Round, Bevel };

}  // namespace cg
