/*
 * Draws a soft halo by filling a rounded rectangle with a shadow set, then clearing the rectangle
 * so that only the blur outside it stays. The view has a clear background and takes no touches.
 */
#include "Libraries/UIComponents/QBAlertViewShadowView.h"

#include "Platform/Graphics/Path.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/GraphicsContext.h"

namespace {
cg::Rgba rgba(const ui::Color& c) { return {c.redComponent(), c.greenComponent(), c.blueComponent(), c.alpha()}; }
}  // namespace

QBAlertViewShadowView::QBAlertViewShadowView() {
  setBackgroundColor(ui::Color::clear());
  setUserInteractionEnabled(false);
}

void QBAlertViewShadowView::drawRect(const ui::Rect&) {
  if (!strokeColor && !shadowColor) return;
  if (strokeWidth == 0 && shadowBlur == 0) return;
  cg::ImageContext* context = ui::GraphicsContext::current();
  if (!context) return;
  const double b = shadowBlur;
  context->saveState();
  if (b != 0 && shadowColor) context->setShadow(ui::Point(0, 0), b, rgba(*shadowColor));
  ui::Rect r = bounds();
  // With bounds of 120 by 80 and a blur of 10, the path is 100 by 60 at (10, 10), which leaves the
  // blur room on each side.
  ui::Rect inset(r.minX() + b, r.minY() + b, r.width() - 2 * b, r.height() - 2 * b);
  cg::Path path = cg::Path::roundedRect(inset, cornerRadius);
  // The fill is cleared again below; it is opaque because the shadow takes its strength from the
  // shape's alpha.
  context->setFillColor(cg::Rgba::black());
  context->fillPath(path);
  // The panel itself covers the rectangle: cut it out, keep the shadow.
  // Clearing inside the path as a clip clears exactly the rectangle.
  context->clearShadow();
  context->saveState();
  context->clipToPath(path);
  context->clearRect(r);
  context->restoreState();
  context->restoreState();
}

const bool QBAlertViewShadowView::runtimeClass_ = rt::registerClassMembers<QBAlertViewShadowView>(
    {rt::objectMember("strokeColor", &QBAlertViewShadowView::strokeColor),
     rt::objectMember("shadowColor", &QBAlertViewShadowView::shadowColor)});
