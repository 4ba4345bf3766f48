-- The system database delivered with the client: system parameters, connection groups, styles,
-- components and their links, the data dictionary and the dynamic cache definitions.
-- The build turns this file into <build>/bin/data/Systemdb.db.

BEGIN;

CREATE TABLE sysparam (
    groupname  varchar(32)   NOT NULL,
    paramname  varchar(64)   NOT NULL,
    paramvalue varchar(1024) DEFAULT '',
    remark     varchar(256)  DEFAULT '',
    CONSTRAINT pk_sysparam PRIMARY KEY (groupname, paramname)
);

INSERT INTO sysparam VALUES ('Systems', 'AllowMasterAcctTrade', '0', '允许母账户交易');
INSERT INTO sysparam VALUES ('Systems', 'ClientType', '1', '客户端类型');

-- Connection pool settings and the middleware credentials of custom servers.
INSERT INTO sysparam VALUES ('Connections', 'MinConnectionCount', '2', '初始连接数');
INSERT INTO sysparam VALUES ('Connections', 'MaxConnectionCount', '20', '最大连接数');
INSERT INTO sysparam VALUES ('Connections', 'ConnRetentionTimes', '30', '空闲连接保留秒数');
INSERT INTO sysparam VALUES ('Connections', 'HeartTimes', '30', '心跳间隔秒数');
INSERT INTO sysparam VALUES ('Connections', 'TarvUser', 'TARV00', '中间件用户');
INSERT INTO sysparam VALUES ('Connections', 'TarvPwd', '531264', '中间件密码');
INSERT INTO sysparam VALUES ('Connections', 'TarvEncryptMode', '0', '加密方式');
INSERT INTO sysparam VALUES ('Connections', 'TarvCompressMode', '0', '压缩方式');
INSERT INTO sysparam VALUES ('Connections', 'TarvSSL', 'YES,tarvroot.pem,client.pem,000000,ALL:!ADH :!LOW:!EXP:!MD5:@STRENGTH,YES,YES', 'SSL设置');
INSERT INTO sysparam VALUES ('Connections', 'StationAddrFormat', '0', '站点地址格式');

-- Which caches the client keeps; the demo revalues holdings every 5 seconds.
INSERT INTO sysparam VALUES ('SysCaches', 'UsingStkCache', '1', '证券缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'UsingFundCache', '1', '资金账户缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'UsingAcctCache', '1', '账户缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'UsingCombCache', '1', '组合缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'UsingAcctSecuCache', '1', '股东代码缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'UsingAssetCache', '1', '资产缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'UsingHoldCache', '1', '持仓缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'UsingOrderCache', '1', '委托缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'UsingMatchCache', '1', '成交缓存');
INSERT INTO sysparam VALUES ('SysCaches', 'AutoCalcProfitLoss', '1', '自动计算浮动盈亏');
INSERT INTO sysparam VALUES ('SysCaches', 'CalcProfitLossInterval', '5', '浮动盈亏计算间隔秒数');
INSERT INTO sysparam VALUES ('SysCaches', 'RefreshStkAcctAssetInterval', '60', '资产刷新间隔秒数');
INSERT INTO sysparam VALUES ('SysCaches', 'RefreshFtAcctAssetInterval', '60', '期货资产刷新间隔秒数');

-- Server addresses of the connection groups, tried in order (sno).
CREATE TABLE sysconnect (
    classify    integer      DEFAULT 0,
    code        integer      DEFAULT 0,
    groupname   varchar(32)  NOT NULL,
    name        varchar(64)  NOT NULL,
    protocol    integer      DEFAULT 0,
    address     varchar(128) NOT NULL,
    port        integer      NOT NULL,
    conntimeout integer      DEFAULT 5,
    calltimeout integer      DEFAULT 120,
    username    varchar(32)  DEFAULT '',
    password    varchar(64)  DEFAULT '',
    sendqueue   varchar(32)  DEFAULT '',
    recvqueue   varchar(32)  DEFAULT '',
    ssl         varchar(256) DEFAULT '',
    compressmode integer     DEFAULT 0,
    encryptmode integer      DEFAULT 0,
    sno         integer      DEFAULT 0,
    enabled     integer      DEFAULT 1,
    CONSTRAINT pk_sysconnect PRIMARY KEY (groupname, name)
);

INSERT INTO sysconnect VALUES (0, 9, '本地服务', 'local_vserver', 0, '127.0.0.1', 17800, 5, 120,
    'TARV00', '', 'REQ', 'ANS', '', 0, 0, 1, 1);

CREATE TABLE styles (
    stylename varchar(32)  NOT NULL,
    stylefile varchar(128) NOT NULL,
    isdefault integer      DEFAULT 0,
    caption   varchar(64)  DEFAULT '',
    CONSTRAINT pk_styles PRIMARY KEY (stylename)
);

INSERT INTO styles VALUES ('default', 'libvskin_default.so', 1, '默认风格');
INSERT INTO styles VALUES ('dark', 'libvskin_dark.so', 0, '深色风格');

-- Code dictionaries: item, code, text, order.
CREATE TABLE cfgdict (
    dictitem varchar(32)  NOT NULL,
    code     varchar(32)  NOT NULL,
    caption  varchar(128) NOT NULL,
    sno      integer      DEFAULT 0,
    CONSTRAINT pk_cfgdict PRIMARY KEY (dictitem, code)
);

-- 4: market
INSERT INTO cfgdict VALUES ('4', '0', '深圳', 1);
INSERT INTO cfgdict VALUES ('4', '1', '上海', 2);
INSERT INTO cfgdict VALUES ('4', '2', '深圳B股', 3);
INSERT INTO cfgdict VALUES ('4', '3', '上海B股', 4);
INSERT INTO cfgdict VALUES ('4', '5', '港股通', 5);
INSERT INTO cfgdict VALUES ('4', 'F', '中金所', 10);
INSERT INTO cfgdict VALUES ('4', 'S', '上期所', 11);
INSERT INTO cfgdict VALUES ('4', 'D', '大商所', 12);
INSERT INTO cfgdict VALUES ('4', 'Z', '郑商所', 13);
-- 90000: security type
INSERT INTO cfgdict VALUES ('90000', 'A', '股票', 1);
INSERT INTO cfgdict VALUES ('90000', 'E', '基金', 2);
INSERT INTO cfgdict VALUES ('90000', 'Z', '债券', 3);
INSERT INTO cfgdict VALUES ('90000', 'R', '回购', 4);
INSERT INTO cfgdict VALUES ('90000', '6', '期货', 5);
-- 1001: buy/sell flag
INSERT INTO cfgdict VALUES ('1001', 'B', '买入', 1);
INSERT INTO cfgdict VALUES ('1001', 'S', '卖出', 2);
INSERT INTO cfgdict VALUES ('1001', '1U', '买入开仓', 3);
INSERT INTO cfgdict VALUES ('1001', '1W', '卖出开仓', 4);
INSERT INTO cfgdict VALUES ('1001', '1Y', '卖出平仓', 5);
INSERT INTO cfgdict VALUES ('1001', '1X', '买入平仓', 6);
-- 1002: order status
INSERT INTO cfgdict VALUES ('1002', '0', '未报', 1);
INSERT INTO cfgdict VALUES ('1002', '1', '正报', 2);
INSERT INTO cfgdict VALUES ('1002', '2', '已报', 3);
INSERT INTO cfgdict VALUES ('1002', '7', '部成', 4);
INSERT INTO cfgdict VALUES ('1002', '8', '已成', 5);
INSERT INTO cfgdict VALUES ('1002', '5', '部撤', 6);
INSERT INTO cfgdict VALUES ('1002', '6', '已撤', 7);
INSERT INTO cfgdict VALUES ('1002', '9', '废单', 8);
-- 1003: currency
INSERT INTO cfgdict VALUES ('1003', '0', '人民币', 1);
INSERT INTO cfgdict VALUES ('1003', '1', '港币', 2);
INSERT INTO cfgdict VALUES ('1003', '2', '美元', 3);

-- Components business modules offer, and the signal-to-slot links between them.
CREATE TABLE syscom (
    sysid       integer      DEFAULT 0,
    comid       varchar(32)  NOT NULL,
    comtype     varchar(32)  DEFAULT '',
    comgroup    varchar(32)  DEFAULT '',
    title       varchar(64)  DEFAULT '',
    authid      integer      DEFAULT 0,
    supportjstp integer      DEFAULT 0,
    libname     varchar(64)  DEFAULT '',
    iconres     varchar(128) DEFAULT '',
    fixedsize   integer      DEFAULT 0,
    showsno     integer      DEFAULT 0,
    initparams  varchar(1024) DEFAULT '',
    CONSTRAINT pk_syscom PRIMARY KEY (comid)
);

-- The trade module's components. Menu rights: 1001-1008 viewing, 1021 placing orders (the demo's
-- second user may look but not trade).
INSERT INTO syscom VALUES (8, 'trade.hold', 'view', '交易', '持仓', 1001, 1, 'vtrade', '', 0, 1, '');
INSERT INTO syscom VALUES (8, 'trade.order', 'view', '交易', '委托', 1003, 1, 'vtrade', '', 0, 2, '');
INSERT INTO syscom VALUES (8, 'trade.match', 'view', '交易', '成交', 1004, 1, 'vtrade', '', 0, 3, '');
INSERT INTO syscom VALUES (8, 'trade.asset', 'view', '交易', '资产', 1002, 1, 'vtrade', '', 0, 4, '');
INSERT INTO syscom VALUES (8, 'trade.entry', 'view', '交易', '下单', 1021, 1, 'vtrade', '', 1, 5, 'confirm=1');
INSERT INTO syscom VALUES (8, 'trade.quote', 'view', '交易', '行情', 1008, 1, 'vtrade', '', 1, 6, '');
INSERT INTO syscom VALUES (8, 'trade.fthold', 'view', '期货', '期货持仓', 1005, 1, 'vtrade', '', 0, 1, '');
INSERT INTO syscom VALUES (8, 'trade.ftasset', 'view', '期货', '期货资产', 1006, 1, 'vtrade', '', 0, 2, '');
INSERT INTO syscom VALUES (8, 'trade.ftentry', 'view', '期货', '期货下单', 1021, 1, 'vtrade', '', 1, 3, '');
INSERT INTO syscom VALUES (8, 'trade.task', 'view', '交易', '任务', 1007, 1, 'vtrade', '', 0, 7, '');

CREATE TABLE ssconnect (
    slotcomid   varchar(32) NOT NULL,
    slotname    varchar(64) NOT NULL,
    signalcomid varchar(32) NOT NULL,
    signalname  varchar(64) NOT NULL,
    status      integer     DEFAULT 1,
    CONSTRAINT pk_ssconnect PRIMARY KEY (slotcomid, slotname, signalcomid, signalname)
);

-- A holding or an order double-clicked goes to order entry; the security chosen anywhere shows in
-- the quote panel, whose prices order entry takes.
INSERT INTO ssconnect VALUES ('trade.entry', 'doSelectStock(QVariantMap)', 'trade.hold',
    'onStockSelected(QVariantMap)', 1);
INSERT INTO ssconnect VALUES ('trade.entry', 'doSelectStock(QVariantMap)', 'trade.order',
    'onStockSelected(QVariantMap)', 1);
INSERT INTO ssconnect VALUES ('trade.entry', 'doPickPrice(QVariantMap)', 'trade.quote',
    'onPricePicked(QVariantMap)', 1);
INSERT INTO ssconnect VALUES ('trade.quote', 'doSelectStock(QVariantMap)', 'trade.entry',
    'onStockSelected(QVariantMap)', 1);
INSERT INTO ssconnect VALUES ('trade.quote', 'doSelectStock(QVariantMap)', 'trade.hold',
    'onStockSelected(QVariantMap)', 1);
INSERT INTO ssconnect VALUES ('trade.ftentry', 'doSelectStock(QVariantMap)', 'trade.fthold',
    'onStockSelected(QVariantMap)', 1);

-- Caches of any server request, defined here instead of in code.
CREATE TABLE sys_dyn_cache (
    lbm               varchar(16)  NOT NULL,
    describe          varchar(128) DEFAULT '',
    keyfields         varchar(64)  DEFAULT '',
    lookupkeyfields   varchar(64)  DEFAULT '',
    lookupvaluefield  varchar(64)  DEFAULT '',
    lookupdisplayname varchar(64)  DEFAULT '',
    timeout           integer      DEFAULT 120,
    CONSTRAINT pk_sys_dyn_cache PRIMARY KEY (lbm)
);

CREATE TABLE sys_dyn_cache_column (
    lbm          varchar(16)  NOT NULL,
    paramname    varchar(32)  NOT NULL,
    caption      varchar(64)  DEFAULT '',
    datatype     char(1)      DEFAULT 'S',
    datalen      integer      DEFAULT 0,
    isinparam    integer      DEFAULT 0,
    dispwidth    integer      DEFAULT 0,
    dispfmt      varchar(32)  DEFAULT '',
    defaultvalue varchar(64)  DEFAULT '',
    declen       integer      DEFAULT 0,
    dispsno      integer      DEFAULT 0,
    CONSTRAINT pk_sys_dyn_cache_column PRIMARY KEY (lbm, paramname, isinparam)
);

-- 103202: the organisation's traders (a dynamic cache the demo module reads).
INSERT INTO sys_dyn_cache VALUES ('103202', '查询交易员信息', 'traderid', 'traderid', 'tradername', '交易员', 60);
INSERT INTO sys_dyn_cache_column VALUES ('103202', 'orgid', '机构编号', 'S', 32, 1, 0, '', '', 0, 0);
INSERT INTO sys_dyn_cache_column VALUES ('103202', 'traderid', '交易员编号', 'I', 0, 0, 80, '', '', 0, 1);
INSERT INTO sys_dyn_cache_column VALUES ('103202', 'tradername', '交易员名称', 'S', 32, 0, 100, '', '', 0, 2);
INSERT INTO sys_dyn_cache_column VALUES ('103202', 'orgid', '机构编号', 'S', 32, 0, 80, '', '', 0, 3);
INSERT INTO sys_dyn_cache_column VALUES ('103202', 'status', '状态', 'C', 1, 0, 60, '', '0', 0, 4);

COMMIT;
