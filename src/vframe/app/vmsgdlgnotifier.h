#pragma once
// Shows what the core asks for with the system's message box and the wait cursor.
#include "framework/vnotifier.h"

class VFRAME_TESTS_EXPORT VMsgDlgNotifier : public VNotifier
{
public:
    VMsgDlgNotifier() = default;
    ~VMsgDlgNotifier() override;
    Q_DISABLE_COPY(VMsgDlgNotifier)

protected:
    bool show(const Message& message) override;
    void busy(bool on) override;
    bool askSecret(const Message& message, QString* answer) override;
};
