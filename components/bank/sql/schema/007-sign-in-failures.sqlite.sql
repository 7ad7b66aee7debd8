-- SPDX-License-Identifier: Apache-2.0
-- 7, embedded: when a name last failed, so that a name quiet for a day is forgotten.
ALTER TABLE ORV_LoginFailure ADD COLUMN Lf_LastAt TEXT;
