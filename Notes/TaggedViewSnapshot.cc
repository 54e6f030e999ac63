#include "Notes/TaggedViewSnapshot.h"

#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/GraphicsContext.h"
#include "Platform/UIKit/ViewDrawing.h"
#include "Platform/UIKit/Window.h"

ui::ImagePtr snapshotOfKeyWindowViewWithTag(int64_t tag, ui::Size size, double scale) {
  auto window = ui::Application::shared().keyWindow();
  ui::View* source = window ? window->viewWithTag(tag) : nullptr;
  if (!source || size.width <= 0 || size.height <= 0) return nullptr;
  ui::Rect from = source->bounds();
  if (from.width() <= 0 || from.height() <= 0) return nullptr;
  ui::GraphicsContext::beginImageContext(size, false, scale);
  cg::ImageContext& context = *ui::GraphicsContext::current();
  context.scaleBy(size.width / from.width(), size.height / from.height());
  ui::drawViewHierarchy(context, *source, ui::Point{0, 0});
  ui::ImagePtr snapshot = ui::GraphicsContext::imageFromCurrentContext();
  ui::GraphicsContext::endImageContext();
  return snapshot;
}
