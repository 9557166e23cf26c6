// Decides what becomes of each admitted connection, and owns the one session.
#pragma once

#include "admission/admission.h"
#include "host/session.h"

namespace wendrel::host {

class Dispatcher {
public:
    Dispatcher(SessionServices& services, admission::Admission& admission)
        : services_(services), admission_(admission) {}
    ~Dispatcher() { endActiveSession(); }

    void receiveHello(const Session::Connection& connection, const wire::ClientHello& hello);

    // Null without one.
    Session* session() { return session_.get(); }
    // The displays and the sound devices come back afterwards, while `restoringDisplay` is set.
    void endActiveSession();

private:
    Task<> beginSession(Session::Connection connection, wire::ClientHello hello, admission::TrustedDevice device);
    Task<> cleanUp(Uuid generation, Promise<> captureStopped);

    SessionServices& services_;
    admission::Admission& admission_;
    std::unique_ptr<Session> session_;
    Promise<> sessionCleanup_ = Promise<>::resolved();
    TaskScope tasks_{services_.context.queue};
};

}  // namespace wendrel::host
