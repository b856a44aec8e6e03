#include "session/customer_connect.h"

#include "session/key_store_worker.h"

namespace km {

ConnectResult connectCustomer(const CustomerConnect& connect, std::string_view keyText) {
    // A cancel made during an earlier install run does not reach this
    // connect or the next run.
    connect.cancelRequest = false;

    CatalogueContext& catalogue = connect.parts.catalogue;
    catalogue.customerKey = customerKeyFrom(keyText);
    rememberKeyInBackground(connect.credentials, catalogue.customerKey);

    for (TqdDownload& entry : connect.parts.table)
        entry.reset();
    if (connect.clearRows)
        connect.clearRows();

    return runConnect(connect.parts);
}

} // namespace km
