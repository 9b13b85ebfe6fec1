 
--writen by quenmarly
declare @nn int 
declare @mm int 
declare @SY int 
declare @SM int 
set @nn=(select FValue from t_systemprofile
           where Fkey like  'CurrentPeriod' and FCategory like 'ic' ) 
set @mm=(select FValue from t_systemprofile 
        where Fkey like  'CurrentYear' and FCategory like 'ic' ) 
set @Sm=(select FValue from t_systemprofile 
        where Fkey like  'StartPeriod' and FCategory like 'ic' ) 
set @Sy=(select FValue from t_systemprofile 
        where Fkey like  'StartYear' and FCategory like 'ic' ) 
--select @mm,@nn,@sy,@sm 
delete from icbal where Fperiod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) 
delete from icinvbal where FPeriod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) 
Delete from Poinvbal Where FPeriod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) 
if  @nn=1 
begin 
update t_systemprofile set FValue=Fvalue-1 where Fkey like  'CurrentYear' and FCategory like 'ic' and (@mm<>@sy or @nn<>@sm) 
update t_systemprofile set FValue=12 where Fkey like  'CurrentPeriod' and FCategory like 'ic'  and (@mm<>@sy or @nn<>@sm) 
End 
Else 
update t_systemprofile set FValue=FValue-1 where Fkey like  'CurrentPeriod' and FCategory like 'ic'  and (@mm<>@sy or @nn<>@sm) 
