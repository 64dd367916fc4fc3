// The worker: takes the oldest queued action every 10 ms while no
// operation runs, until the run flag is cleared.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "system/system.h"

namespace tarnwick {

unsigned CKestrunDlg::WorkerThreadProc(void* dialog) {
    auto* self = static_cast<CKestrunDlg*>(dialog);
    ActionQueue& queue = self->Queue();
    DBG_LOG("Thread : Worker");
    while (self->RunFlag()) {
        // The ready flag is asked under the queue's lock: an operation that
        // started before a code was queued keeps it queued.
        if (std::optional<int32_t> code = queue.TakeNextIf([self] { return self->IsReady(); })) {
            if (*code == kActionNone) {
                queue.SetCurrentAction(kActionNone);
            } else if (*code == kActionWaitOneSecond) {
                zelm::sys::sleep_ms(1000);
                queue.SetCurrentAction(kActionWaitOneSecond);
            } else if (*code == queue.CurrentAction()) {
                self->Log("Same action, do nothing\r\n");
            } else {
                const int32_t previous = queue.CurrentAction();
                queue.SetCurrentAction(*code);
                if (!self->RunAction(*code)) {
                    // It could not take the ready flag: it runs next.
                    queue.PutBackNext(*code);
                    queue.SetCurrentAction(previous);
                }
            }
        }
        zelm::sys::sleep_ms(10);
    }
    return 0;
}

}  // namespace tarnwick
