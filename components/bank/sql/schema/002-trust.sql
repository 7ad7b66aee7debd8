-- SPDX-License-Identifier: Apache-2.0
-- 2: the server holds the trust. What both engines run, first.
-- Chosen by the saver for each save: a save whose reply was lost is found again, never stored
-- twice.
ALTER TABLE ORV_Signature ADD COLUMN Sg_SaveId TEXT;
CREATE UNIQUE INDEX ORV_Signature_SaveId ON ORV_Signature (Sg_SaveId);
