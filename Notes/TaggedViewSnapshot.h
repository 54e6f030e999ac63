// The picture behind a translucent passcode screen: the key window's view
// that carries kTranslucentContentViewTag, drawn scaled into an image. The
// screen frosts it as its background; the keypad takes its average colour
// for the digits of a pressed key.
#pragma once

#include <cstdint>

#include "Platform/UIKit/Image.h"

inline constexpr int64_t kTranslucentContentViewTag = 14742;

// The key window's view with `tag` (itself or any view inside it) drawn to
// fill `size` points at `scale` pixels per point (0: the screen's). Null
// without a key window, without such a view, or when either size is empty.
// Main thread.
ui::ImagePtr snapshotOfKeyWindowViewWithTag(int64_t tag, ui::Size size, double scale);
