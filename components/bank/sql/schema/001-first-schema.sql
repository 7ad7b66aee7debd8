-- SPDX-License-Identifier: Apache-2.0
-- 1: the first schema.
CREATE TABLE ORV_AccountType (
    At_Code INTEGER PRIMARY KEY,
    At_Name TEXT NOT NULL
);
CREATE TABLE ORV_CustType (
    Ct_Code INTEGER PRIMARY KEY,
    Ct_Name TEXT NOT NULL
);
CREATE TABLE ORV_CustClass (
    Cc_Code INTEGER PRIMARY KEY,
    Cc_Name TEXT NOT NULL
);
-- Column 2 is the name shown to the operator.
CREATE TABLE ORV_Currency (
    Cy_Code INTEGER PRIMARY KEY,
    Cy_Short TEXT NOT NULL,
    Cy_Name TEXT NOT NULL,
    Cy_IsDefault INTEGER NOT NULL DEFAULT 0 CHECK (Cy_IsDefault IN (0, 1))
);
CREATE TABLE ORV_SystemValue (
    Sv_Name TEXT PRIMARY KEY,
    Sv_Value TEXT NOT NULL
);
-- The bank this installation serves: one row.
CREATE TABLE ORV_Bank (
    Bk_Id INTEGER PRIMARY KEY,
    Bk_Name TEXT NOT NULL
);
CREATE TABLE ORV_Branch (
    Br_Id INTEGER PRIMARY KEY,
    Br_Name TEXT NOT NULL
);
CREATE TABLE ORV_User (
    Us_Id {id},
    Us_Login TEXT NOT NULL UNIQUE,
    Us_Name TEXT NOT NULL,
    Us_AcNum TEXT NOT NULL DEFAULT '',
    Us_Branch INTEGER NOT NULL REFERENCES ORV_Branch (Br_Id),
    Us_PassHash TEXT NOT NULL,
    Us_Enabled INTEGER NOT NULL DEFAULT 1 CHECK (Us_Enabled IN (0, 1)),
    Us_CreatedAt TEXT NOT NULL
);
CREATE TABLE ORV_Master (
    Ma_Id {id},
    Ma_AcNum TEXT NOT NULL,
    Ma_Ccy INTEGER NOT NULL REFERENCES ORV_Currency (Cy_Code),
    Ma_Name TEXT NOT NULL,
    Ma_AcType INTEGER NOT NULL REFERENCES ORV_AccountType (At_Code),
    Ma_CustType INTEGER NOT NULL REFERENCES ORV_CustType (Ct_Code),
    Ma_CustClass INTEGER NOT NULL REFERENCES ORV_CustClass (Cc_Code),
    Ma_Branch INTEGER NOT NULL REFERENCES ORV_Branch (Br_Id),
    Ma_OpenDate TEXT,
    Ma_CloseDate TEXT,
    Ma_Status INTEGER NOT NULL DEFAULT 1,
    Ma_NameLatin TEXT,
    Ma_MotherName TEXT,
    Ma_BirthDate TEXT,
    Ma_BirthPlace TEXT,
    Ma_Nationality TEXT,
    Ma_IdType INTEGER,
    Ma_IdNumber TEXT,
    Ma_IdIssueDate TEXT,
    Ma_IdIssuePlace TEXT,
    Ma_Gender TEXT,
    Ma_Profession TEXT,
    Ma_Employer TEXT,
    Ma_Address TEXT,
    Ma_City TEXT,
    Ma_District TEXT,
    Ma_Street TEXT,
    Ma_Building TEXT,
    Ma_PoBox TEXT,
    Ma_Phone TEXT,
    Ma_Mobile TEXT,
    Ma_Email TEXT,
    Ma_Balance DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_AvailBalance DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_BlockedAmount DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_LastTxDate TEXT,
    Ma_OverdraftLimit DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_InterestRate DOUBLE PRECISION NOT NULL DEFAULT 0,
    Ma_Officer TEXT,
    Ma_RiskLevel INTEGER NOT NULL DEFAULT 1,
    Ma_Statement INTEGER NOT NULL DEFAULT 1,
    Ma_Language TEXT NOT NULL DEFAULT 'ar',
    Ma_Notes TEXT,
    Ma_ModifiedAt TEXT,
    -- 1: the holder's name is not shown to the operator.
    Ma_HideName INTEGER NOT NULL DEFAULT 0,
    UNIQUE (Ma_AcNum, Ma_Ccy)
);
-- The account master as the program reads it: column positions are part of the contract
-- (0 id, 1 number, 2 currency, 3 name, 4..6 codes, 44 the hidden-name flag).
CREATE VIEW ORV_V_Master AS SELECT
    Ma_Id, Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, Ma_CustClass, Ma_Branch,
    Ma_OpenDate, Ma_CloseDate, Ma_Status, Ma_NameLatin, Ma_MotherName, Ma_BirthDate,
    Ma_BirthPlace, Ma_Nationality, Ma_IdType, Ma_IdNumber, Ma_IdIssueDate, Ma_IdIssuePlace,
    Ma_Gender, Ma_Profession, Ma_Employer, Ma_Address, Ma_City, Ma_District, Ma_Street,
    Ma_Building, Ma_PoBox, Ma_Phone, Ma_Mobile, Ma_Email, Ma_Balance, Ma_AvailBalance,
    Ma_BlockedAmount, Ma_LastTxDate, Ma_OverdraftLimit, Ma_InterestRate, Ma_Officer,
    Ma_RiskLevel, Ma_Statement, Ma_Language, Ma_Notes, Ma_ModifiedAt, Ma_HideName
FROM ORV_Master;
-- Column 0 the agent's id, column 4 the name.
CREATE TABLE ORV_Agent (
    Ag_Id {id},
    Ag_MaId BIGINT NOT NULL REFERENCES ORV_Master (Ma_Id),
    Ag_Relation TEXT NOT NULL DEFAULT '',
    Ag_IdNumber TEXT NOT NULL DEFAULT '',
    Ag_Name TEXT NOT NULL,
    Ag_Phone TEXT,
    Ag_ValidUntil TEXT,
    Ag_Enabled INTEGER NOT NULL DEFAULT 1 CHECK (Ag_Enabled IN (0, 1))
);
CREATE INDEX ORV_Agent_MaId ON ORV_Agent (Ag_MaId, Ag_Id);
-- Column 1 is the current number of the old one.
CREATE TABLE ORV_Tesra_OldNum (
    OldNum BIGINT PRIMARY KEY,
    NewNum TEXT NOT NULL,
    On_Branch INTEGER,
    On_MovedAt TEXT
);
-- Every stored version of a picture; the newest version is the one on file. Agent 0 is the
-- holder (so no foreign key on it: the bank object checks it against ORV_Agent).
CREATE TABLE ORV_Signature (
    Sg_Id {id},
    Sg_MaId BIGINT NOT NULL REFERENCES ORV_Master (Ma_Id),
    Sg_AgId BIGINT NOT NULL DEFAULT 0,
    Sg_Kind INTEGER NOT NULL,
    Sg_Version INTEGER NOT NULL,
    Sg_Data {blob} NOT NULL,
    Sg_Size INTEGER NOT NULL,
    Sg_Sha256 TEXT NOT NULL,
    Sg_UserId BIGINT NOT NULL REFERENCES ORV_User (Us_Id),
    Sg_AppId INTEGER NOT NULL,
    Sg_StoredAt TEXT NOT NULL,
    UNIQUE (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version)
);
