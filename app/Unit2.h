#pragma once
// threader: the worker that sends one upload packet, so that the window stays alive and the
// lamps keep moving while the packet is on its way.

#include <thread>

class threader {
  public:
    // Starts at once (the upload never creates it suspended). It sends the bytes that codePtr
    // and sendLength describe at the moment it is created.
    explicit threader(bool CreateSuspended);
    // Waits until the packet has been sent and the thread has ended.
    ~threader();
    threader(const threader&) = delete;
    threader& operator=(const threader&) = delete;

  private:
    void Execute();
    char* data_;
    int length_;
    std::thread thread_;
};
