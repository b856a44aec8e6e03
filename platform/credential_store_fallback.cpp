// Systems built without a Secret Service client remember no key.
#include "platform/credential_store.h"
#include "platform/memory_credential_store.h"

#ifndef KM_HAVE_LIBSECRET

namespace km::platform {

std::unique_ptr<CredentialStore> makeCredentialStore() {
    return std::make_unique<NullCredentialStore>();
}

} // namespace km::platform

#endif
