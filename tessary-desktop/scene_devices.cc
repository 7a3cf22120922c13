// The Sync & Devices view: the builds of the workstation for other device families.
#include <string>

#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {

// The length 6 is repeated as the loop bound in record_devices, so adding or removing a line means
// changing both. The array is drawn in order, and the leading numbers are part of the text.
const std::string_view kDeviceLines[6] = {
    "1. macOS on Apple Silicon (M-series MacBook, iMac, Mac mini) \u00b7 this native build",
    "2. Linux x86-64 and ARM64 desktops \u00b7 same store format, same CPU renderer",
    "3. Windows 11 laptops on x64 and ARM64 \u00b7 Segoe UI / Arial system fonts",
    "4. iPadOS tablets with a hardware keyboard \u00b7 Picks and Plates, store opened read-only",
    "5. Android tablets and Chromebooks \u00b7 offline search over a copied store directory",
    "6. Raspberry Pi 5 bench kiosks \u00b7 cindral Verify audits at the lab, zero egress",
};

void record_devices(const ViewState& /*state*/, pellum::RenderCtx& ctx) {
  using namespace palette;
  ctx.fill_text({24, 130, 992, 20},
                "Dedicated Native Tessary Vintral Fleet (FFI v" + std::string(kVersion) + ")",
                kTeal, 15);
  for (int k = 0; k < 6; ++k) {
    // Rows are 62 high on a 72 pitch, which leaves 10 between them: the first starts at 166, the
    // sixth at 166 + 5 * 72 = 526 and ends at 588. The text below uses the same pitch from 186, 20
    // under its row's top.
    const pellum::Rect row{24, 166.0f + 72.0f * k, 992, 62};
    ctx.fill_rect(row, kPanel);
    ctx.stroke_rect(row, kBorder, 1);
    ctx.fill_text({38, 186.0f + 72.0f * k, 964, 18}, kDeviceLines[k], kText, 13);
  }
}

}  // namespace tessary::desktop
