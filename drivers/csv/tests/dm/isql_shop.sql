help
help orders
SELECT * FROM customers
SELECT sku, price, weight_kg FROM products
SELECT * FROM order_lines
SELECT * FROM missing
SELECT id FROM orders
SELECT * FROM orders WHERE order_id = 1001
SELECT c.name, o.order_id, o.status FROM customers c JOIN orders o ON c.id = o.customer_id ORDER BY o.order_id
SELECT status, COUNT(*) AS n FROM orders GROUP BY status ORDER BY status
SELECT sku, quantity * unit_price AS total FROM order_lines WHERE quantity > 1
UPDATE orders SET status = 'x'
