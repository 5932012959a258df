#pragma once
// A database of its own for a catalog test, with a fixture schema that holds
// one of each kind of object the catalog reads know: tables with single,
// composite and no keys, foreign keys within and across schemas, a
// partitioned table with partitions, views and a materialized view,
// functions (one overloaded), a procedure, an aggregate, enum, composite,
// domain and range types, sequences (a free one, a serial's and an
// identity's), unique and partial indexes, a trigger, comments and a
// generated column. Dropped with the object.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"

namespace brevane_lib::infrastructure::db_client::test_support {

inline const char* const kCatalogFixtureSql = R"SQL(
CREATE SCHEMA fx;
CREATE SCHEMA fx_other;
CREATE SCHEMA fx_empty;
GRANT USAGE ON SCHEMA fx, fx_other, fx_empty TO scram_user;
CREATE EXTENSION tsm_system_rows WITH SCHEMA fx;

CREATE TYPE fx.mood AS ENUM ('sad', 'it''s fine', 'happy');
COMMENT ON TYPE fx.mood IS 'how it went';
CREATE TYPE fx.pair AS (n integer, label text);
CREATE DOMAIN fx.posint AS integer DEFAULT 1 NOT NULL
    CONSTRAINT posint_small CHECK (VALUE < 1000) CONSTRAINT posint_positive CHECK (VALUE > 0);
CREATE TYPE fx.span AS RANGE (subtype = integer);

CREATE SEQUENCE fx.ticket_seq AS integer START WITH 100 INCREMENT BY 5 MINVALUE 50 MAXVALUE 100000 CACHE 3 CYCLE;
COMMENT ON SEQUENCE fx.ticket_seq IS 'ticket numbers';

CREATE FUNCTION fx.touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.updated_at := now(); RETURN NEW; END$$;
CREATE FUNCTION fx.add(a integer, b integer DEFAULT 1) RETURNS integer LANGUAGE sql IMMUTABLE AS 'SELECT a + b';
CREATE FUNCTION fx.add(a numeric, b numeric) RETURNS numeric LANGUAGE sql AS 'SELECT a + b';
COMMENT ON FUNCTION fx.add(integer, integer) IS 'adds one by default';
CREATE PROCEDURE fx.reset_counts(IN n integer) LANGUAGE plpgsql AS $$BEGIN PERFORM n; END$$;
CREATE AGGREGATE fx.total(integer) (sfunc = int4pl, stype = integer);

CREATE TABLE fx_other.regions (country text, code text, name text, PRIMARY KEY (country, code));

CREATE TABLE fx.customers (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    email text NOT NULL CONSTRAINT customers_email_key UNIQUE,
    name character varying(64),
    mood fx.mood DEFAULT 'happy',
    score fx.posint,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz,
    CONSTRAINT customers_name_check CHECK (char_length(name) > 1)
);
COMMENT ON TABLE fx.customers IS 'People who order';
COMMENT ON COLUMN fx.customers.email IS 'the login, it''s unique';
CREATE UNIQUE INDEX customers_lower_email ON fx.customers (lower(email));
CREATE INDEX customers_recent ON fx.customers (created_at) WHERE mood <> 'sad';
CREATE TRIGGER customers_touch BEFORE UPDATE ON fx.customers FOR EACH ROW EXECUTE FUNCTION fx.touch();

CREATE TABLE fx.orders (
    id serial PRIMARY KEY,
    customer_id bigint NOT NULL REFERENCES fx.customers (id) ON DELETE CASCADE,
    ticket integer DEFAULT nextval('fx.ticket_seq'),
    price numeric(10,2) CHECK (price > 0),
    quantity integer NOT NULL DEFAULT 1,
    total numeric GENERATED ALWAYS AS (price * quantity) STORED
);

CREATE TABLE fx.order_lines (
    line integer NOT NULL,
    order_id integer NOT NULL DEFAULT 0,
    region_country text,
    region_code text,
    note text,
    PRIMARY KEY (order_id, line),
    CONSTRAINT order_lines_order_fk FOREIGN KEY (order_id) REFERENCES fx.orders (id)
        ON UPDATE RESTRICT ON DELETE SET DEFAULT,
    CONSTRAINT order_lines_region_fk FOREIGN KEY (region_code, region_country)
        REFERENCES fx_other.regions (code, country) ON DELETE SET NULL
);

CREATE TABLE fx.log_lines (at timestamptz, message text);
CREATE TABLE fx.nothing ();
CREATE TABLE fx.emptied (gone integer);
ALTER TABLE fx.emptied DROP COLUMN gone;

CREATE TABLE fx.events (
    id bigint NOT NULL,
    at date NOT NULL,
    kind text,
    PRIMARY KEY (id, at),
    CONSTRAINT events_customer_fk FOREIGN KEY (id) REFERENCES fx.customers (id)
) PARTITION BY RANGE (at);
CREATE INDEX events_kind ON fx.events (kind);
CREATE TABLE fx.events_2024 PARTITION OF fx.events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
CREATE TABLE fx.events_rest PARTITION OF fx.events DEFAULT;

CREATE VIEW fx.big_orders AS SELECT id, price FROM fx.orders WHERE price > 100;
COMMENT ON VIEW fx.big_orders IS 'orders over 100';
CREATE MATERIALIZED VIEW fx.order_totals AS SELECT customer_id, sum(total) AS total FROM fx.orders GROUP BY customer_id;
CREATE UNIQUE INDEX order_totals_customer ON fx.order_totals (customer_id);

-- Declared in another schema: not an edge of fx's graph.
CREATE TABLE fx_other.audit (customer_id bigint REFERENCES fx.customers (id));
)SQL";

// A database made for one test, owned by scram_user, with the fixture in it
// (or nothing, for `empty`), dropped at the end.
class ScratchDatabase {
  public:
    explicit ScratchDatabase(bool fixture = true) {
        static std::atomic<int> counter{0};
        name_ = "brevane_cat_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        // Marked as a template, so that the tests that list the server's
        // databases while this one lives do not see it.
        pg_admin("CREATE DATABASE " + name_ + " OWNER scram_user IS_TEMPLATE true;");
        if (fixture) pg_admin(kCatalogFixtureSql, 0, name_);
    }
    ~ScratchDatabase() {
        try {
            // Closed to connections first, so that it stays out of the
            // listings in the moment it is no template any more.
            pg_admin("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS false;\nALTER DATABASE " + name_ +
                     " IS_TEMPLATE false;\nDROP DATABASE " + name_ + " WITH (FORCE);");
        } catch (...) {}
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& name() const { return name_; }
    DataSourceConfig config() const {
        auto c = pg_cluster().config(pg_cluster().plain_port);
        c.database = name_;
        return c;
    }
    // A driver on the database, as scram_user.
    std::unique_ptr<DbDriver> connect() const {
        ConnectSecrets s;
        s.password = "scram-pass";
        auto d = connect_postgres(config(), s, {});
        if (!d) throw std::runtime_error("connect failed: " + d.error().message);
        return std::move(*d);
    }

  private:
    std::string name_;
};

// Tests that share one fixture database (made once per test program run)
// and each have a driver on it.
class FixtureDatabaseTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { db_ = new ScratchDatabase(); }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }
    void SetUp() override { d_ = db_->connect(); }
    void TearDown() override { d_->close(); }

    static inline ScratchDatabase* db_ = nullptr;
    std::unique_ptr<DbDriver> d_;
};

// The value of a read that must not fail.
template <class T>
T must(DbResult<T> r) {
    if (!r) throw std::runtime_error("failed: " + r.error().message);
    return std::move(*r);
}

}  // namespace brevane_lib::infrastructure::db_client::test_support
