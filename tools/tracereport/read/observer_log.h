// The requests of one file kept for later, for a run that reads several
// files at once (--jobs): each file's events go to a temporary file of
// their own as they come, and once every file is read they are handed on
// in the order the files were given, so that the exports and the time
// series are the same however the threads ran.
#pragma once
#include <stdio.h>

#include "tools/tracereport/base/request_observer.h"

namespace tracereport {

class ObserverLog : public RequestObserver {
public:
    ObserverLog() = default;
    ~ObserverLog() override;
    ObserverLog(const ObserverLog&) = delete;
    ObserverLog& operator=(const ObserverLog&) = delete;

    void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r, const StatementRef& statement,
                 const RequestTiming& t) override;
    void connectionEnded(const ConnectionInfo& c) override;

    // Hands every event kept to target in the order they came; false when
    // the temporary file could not be made, written or read.
    bool replay(RequestObserver& target);

private:
    bool ready();
    FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace tracereport
