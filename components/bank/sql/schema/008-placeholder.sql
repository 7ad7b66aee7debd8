-- SPDX-License-Identifier: Apache-2.0
-- 8: held for the server's save as it is remade beside four eyes; nothing here.
SELECT 1;
