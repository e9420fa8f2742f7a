help
help orders
SELECT * FROM customers
SELECT sku, price, weight_kg FROM products
SELECT * FROM order_lines
SELECT * FROM missing
SELECT id FROM orders
SELECT * FROM orders WHERE order_id = 1001
