#pragma once
// The table editor's row edits: the statements they would run (the preview,
// values written inline) and their apply in one transaction, all or none,
// each statement touching exactly one row.

#include "infrastructure/db_client/edit_records.hpp"
#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

DbResult<ChangePreview> preview_changes(DbDriver& d, const ApplyChangesRequest& request);

// `read_only`: the data source's setting the connection was opened with.
// A change that fails rolls everything back and is named in the answer. A
// connection lost before the COMMIT left nothing applied; one lost during
// the COMMIT leaves the outcome unknown: both come back as lost-connection
// errors that say which, and are never to be run again on their own.
DbResult<ApplyResult> apply_changes(DbDriver& d, const ApplyChangesRequest& request, bool read_only);

}  // namespace brevane_lib::infrastructure::db_client
