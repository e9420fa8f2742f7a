-- The shop's tables for a SQL engine loaded from the CSV files beside this
-- file (csv_to_sql writes the rows); the types are those the CSV driver
-- infers or reads from schema.ini.
CREATE TABLE customers (id INTEGER, name VARCHAR(255), email VARCHAR(255), city VARCHAR(255),
                        country VARCHAR(255), joined DATE, credit NUMERIC(6,2));
CREATE TABLE products (id INTEGER, name VARCHAR(255), category VARCHAR(255), price NUMERIC(4,2),
                       weight DOUBLE, stock INTEGER);
CREATE TABLE orders (id INTEGER NOT NULL, customer_id INTEGER, placed TIMESTAMP,
                     status VARCHAR(12), shipped DATE, note VARCHAR(80));
CREATE TABLE order_lines (order_id INTEGER, line INTEGER, product_id INTEGER, qty INTEGER,
                          unit_price NUMERIC(4,2));
