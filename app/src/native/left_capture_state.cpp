#include "native/left_capture_state.h"

#include "base/capture_links.h"

#include <unistd.h>

namespace mirvo {

Json leftCaptureState()
{
    // The core's own judgement (base/capture_links.h): a capture some process still holds is not
    // left behind, and links that cannot be read are no answer at all.
    const LeftCapture left = leftCaptureOf(judgeCapture(readLinkFacts()), getuid());
    switch (left.state) {
    case LeftCapture::State::Unknown:
        return {{"v", 1}, {"engine", "unknown"}, {"capture", "unknown"}, {"detail", left.detail}};
    case LeftCapture::State::Absent: {
        Json answer = {{"v", 1}, {"engine", "none"}, {"capture", "absent"}, {"detail", ""}};
        if (left.othersLive)
            answer["others_live"] = true;
        return answer;
    }
    case LeftCapture::State::Present:
        break;
    }
    return {{"v", 1}, {"engine", "none"}, {"capture", "present"}, {"detail", left.detail},
        {"holder", left.othersCapture ? "other_user" : "self"}};
}

} // namespace mirvo
