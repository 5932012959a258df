#pragma once
#include <string>
#include <string_view>

namespace brevane_lib::infrastructure::db_client {

// Every "user:password@" after a "://" with its password replaced by "***".
std::string mask_url_password(std::string_view text);

// A statement as the query history keeps it, its secrets as "***": the
// literal after the key word PASSWORD (CREATE/ALTER ROLE, USER or GROUP ...
// [ENCRYPTED] PASSWORD '...', and the password option of OPTIONS lists such
// as CREATE/ALTER USER MAPPING and CREATE/ALTER SERVER); inside any string
// literal, the value of a "password=" key of a connection string (CREATE
// SUBSCRIPTION ... CONNECTION '...', dblink) and the password of a URL
// ("user:password@" after "://"). Comments and the rest of the text stay.
std::string mask_sql_passwords(std::string_view sql);

}  // namespace brevane_lib::infrastructure::db_client
