// CMemmDC: an off-screen canvas that copies itself to its target at the end.
#include "progress/text_progress_ctrl.h"

namespace tarnwick {

CMemmDC::CMemmDC(zelm::ui::Canvas& target) : m_target(target), m_pDC(&target), m_rect(target.clip_box()) {
    if (!target.is_printing()) {
        m_bitmap = target.create_offscreen(m_rect);
        if (m_bitmap) {
            m_pDC = m_bitmap.get();
            m_bMemDC = true;
        }
    }
    m_pDC->fill_rect(m_rect, target.window_background());
}

CMemmDC::~CMemmDC() {
    if (m_bMemDC) m_target.copy_from(*m_bitmap, m_rect);
}

}  // namespace tarnwick
