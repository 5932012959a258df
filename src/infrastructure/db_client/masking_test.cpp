// What the query history keeps of a statement that carries a password.

#include "infrastructure/db_client/masking.hpp"

#include <gtest/gtest.h>

namespace dbc = brevane_lib::infrastructure::db_client;

TEST(SqlPasswordMasking, PasswordLiteralsAndConnectionStringPasswordsBecomeStars) {
    const std::pair<const char*, const char*> cases[] = {
        {"ALTER ROLE app PASSWORD 'hunter2'", "ALTER ROLE app PASSWORD '***'"},
        {"alter user app with encrypted password 'hunter2' valid until 'infinity'",
         "alter user app with encrypted password '***' valid until 'infinity'"},
        {"CREATE USER app WITH LOGIN PASSWORD E'it\\'s' CREATEDB",
         "CREATE USER app WITH LOGIN PASSWORD '***' CREATEDB"},
        {"CREATE ROLE app PASSWORD 'it''s'", "CREATE ROLE app PASSWORD '***'"},
        {"CREATE ROLE app PASSWORD $pw$hunter2$pw$", "CREATE ROLE app PASSWORD '***'"},
        {"CREATE GROUP ops PASSWORD /* why */ 'hunter2'", "CREATE GROUP ops PASSWORD /* why */ '***'"},
        {"ALTER ROLE app PASSWORD 'SCRAM-SHA-256$4096:c2FsdA==$a:b'", "ALTER ROLE app PASSWORD '***'"},
        {"ALTER ROLE app PASSWORD NULL", "ALTER ROLE app PASSWORD NULL"},
        {"CREATE USER MAPPING FOR app SERVER far OPTIONS (user 'u', password 'hunter2')",
         "CREATE USER MAPPING FOR app SERVER far OPTIONS (user 'u', password '***')"},
        {"ALTER USER MAPPING FOR app SERVER far OPTIONS (SET password 'hunter2')",
         "ALTER USER MAPPING FOR app SERVER far OPTIONS (SET password '***')"},
        {"CREATE SUBSCRIPTION s CONNECTION 'host=db user=rep password=hunter2 dbname=x' PUBLICATION p",
         "CREATE SUBSCRIPTION s CONNECTION 'host=db user=rep password=*** dbname=x' PUBLICATION p"},
        {"SELECT dblink_connect('c', 'dbname=x password = ''a b'' port=5')",
         "SELECT dblink_connect('c', 'dbname=x password = *** port=5')"},
        {"SELECT dblink('postgresql://rep:hunter2@db/x', 'SELECT 1')",
         "SELECT dblink('postgresql://rep:***@db/x', 'SELECT 1')"},
        // Several statements of one text, each masked.
        {"ALTER ROLE a PASSWORD 'x1'; ALTER ROLE b PASSWORD 'x2'",
         "ALTER ROLE a PASSWORD '***'; ALTER ROLE b PASSWORD '***'"},
        // What only looks like a password stays: a string that says the word, a comment, a column.
        {"SELECT 'password' AS label -- PASSWORD 'not a literal'",
         "SELECT 'password' AS label -- PASSWORD 'not a literal'"},
        {"SELECT passwords FROM t WHERE note = 'old_password=x'",
         "SELECT passwords FROM t WHERE note = 'old_password=x'"},
        {"SELECT \"password\" FROM users", "SELECT \"password\" FROM users"},
        {"SELECT 1", "SELECT 1"},
        {"", ""},
    };
    for (const auto& [sql, masked] : cases) EXPECT_EQ(dbc::mask_sql_passwords(sql), masked) << sql;
}

// A text the lexer sees ending inside a literal still loses what follows PASSWORD.
TEST(SqlPasswordMasking, AnUnclosedLiteralIsMaskedToTheEnd) {
    EXPECT_EQ(dbc::mask_sql_passwords("ALTER ROLE app PASSWORD 'hunter2"), "ALTER ROLE app PASSWORD '***'");
}
