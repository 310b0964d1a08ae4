// What a run comes to.
#include "probe/figures.h"

const char* formName(ReplyForm form) {
    switch (form) {
        case ReplyForm::morvane: return "morvane";
        case ReplyForm::echo: return "echo";
        default: return "unknown";
    }
}
