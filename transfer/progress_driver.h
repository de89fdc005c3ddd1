#pragma once
// A dialog that turns a batch into one engine function after another while the progress dialog
// runs them: the archiving dialog, the retrieving dialog, the wizard's run page.

enum class DriverKind { kPut, kGet, kWizard };

class ProgressDriver {
  public:
    virtual ~ProgressDriver() = default;
    virtual DriverKind Kind() const = 0;

    // After a "put" (put and wizard drivers) or "get" (get driver) step: judges the finished step
    // and answers 0 to go on with the batch, anything else (8) to stop it.
    virtual int AfterTransfer(int return_code, bool cancelling) = 0;
    // Fills the request for the next step; false when nothing is left or the batch must stop (it
    // may set the request's return code to say why).
    virtual bool TransferNextFile() = 0;

    // The get driver's pair after a "list" step.
    virtual int ParseListing(int return_code, bool cancelling) {
        (void)return_code;
        (void)cancelling;
        return 8;
    }
    virtual bool BuildTransferList() { return false; }
};
