// The back end of builds without a key store: no key is remembered.
#include "platform/credential_store.h"
#include "platform/null_credential_store.h"

namespace km::platform {

std::unique_ptr<CredentialStore> makeCredentialStore() {
    return std::make_unique<NullCredentialStore>();
}

} // namespace km::platform
